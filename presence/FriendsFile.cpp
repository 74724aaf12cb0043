#include "presence/FriendsFile.h"

#include "platform/FileError.h"
#include "presence/FriendsList.h"
#include "presence/SitesList.h"

#include <cerrno>
#include <stdexcept>

void FriendsFile::load(const std::string &path, FriendsList &list, const Reader &read)
{
    std::vector<std::string> lines;
    try {
        if (read)
            read(path, lines);
        else
            SitesList::read(path, lines);
    } catch (const FileError &e) {
        list.appendNotRead(std::move(lines));
        if (e.code == ENOENT) {
            // The first save creates it.
            Now = State::Missing;
            throw;
        }
        Now = State::NotReadWhole;
        throw std::runtime_error(std::string(e.what())
                                 + "; it is left as it is, and the friends list will not be "
                                   "saved over it");
    }
    list.appendNotRead(std::move(lines));
    Now = State::ReadWhole;
}

bool FriendsFile::save(const std::string &path, const FriendsList &list) const
{
    if (Now == State::NotReadWhole)
        return false;
    SitesList::write(path, list.sites());
    return true;
}
