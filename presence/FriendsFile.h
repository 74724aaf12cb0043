#pragma once
// The friends list's file (SitesList.txt) as the list is loaded from it and saved to it, and
// what became of it at the load: a list that was there and could not be read whole is never
// written over.

#include <functional>
#include <string>
#include <vector>

class FriendsList;

class FriendsFile
{
public:
    // What became of the list file when it was loaded.
    enum class State { NotLoaded, ReadWhole, Missing, NotReadWhole };

    // Reads the list file's lines into `lines`; throws FileError (lines read before a failure
    // part-way stay in `lines`).
    using Reader = std::function<void(const std::string &path, std::vector<std::string> &lines)>;

    // Appends to `list` a row for every line of the file, each showing "?" and "?". Throws the
    // FileError of a file that cannot be read; the rows read before a failure stay. A list that
    // was there and could not be read whole is never written over (see save()), and the error
    // says so, naming the file.
    void load(const std::string &path, FriendsList &list, const Reader &read = {});
    State state() const { return Now; }

    // Replaces the file by the sites of `list`'s rows, one a line. Returns false, writing
    // nothing, when the file was there at load and could not be read whole; throws FileError when
    // the file cannot be written (the old file then stays whole).
    bool save(const std::string &path, const FriendsList &list) const;

private:
    State Now = State::NotLoaded;
};
