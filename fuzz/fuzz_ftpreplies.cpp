// An FTP server's replies as the uploader reads them (FtpReplies, from what libcurl hands over of
// what the server says): the last reply and the last refusal are reply lines the server sent
// ("ddd" or "ddd text", line end taken off), the refusal's code 400 or more; the file counts as
// stored only once a 226 or 250 followed a 1xx, and read() says so once, at that reply; and
// what is read does not depend on how it was handed over (all at once, or a few lines at a
// time: the first byte says how many), nor does it differ from a second reading of the same
// lines written here without FtpReplies' own code.

#include "FuzzCheck.h"

#include "platform/FtpUploader.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// The lines as the server sent them: cut at each LF, the CRs before it taken off, empty ones
// left out.
std::vector<std::string> linesOf(std::string_view said)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= said.size(); ++i) {
        if (i == said.size() || said[i] == '\n') {
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += said[i];
        }
    }
    return lines;
}

// The reply's code when the line ends a reply, else -1.
int replyCode(const std::string &line)
{
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' '))
        return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

struct Expected {
    std::string last, lastRefusal;
    bool transferring = false, stored = false;
    size_t storedAt = 0; // the line that confirmed it, counted from 1
};

Expected expected(const std::vector<std::string> &lines)
{
    Expected e;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int code = replyCode(lines[i]);
        if (code < 0)
            continue;
        e.last = lines[i];
        const bool opens = code / 100 == 1;
        const bool confirms = !opens && e.transferring && !e.stored && (code == 226 || code == 250);
        if (opens)
            e.transferring = true;
        if (confirms) {
            e.stored = true;
            e.storedAt = i + 1;
        }
        if (!opens && !confirms && code >= 400)
            e.lastRefusal = lines[i];
    }
    return e;
}

bool same(const FtpReplies &replies, const Expected &e)
{
    return replies.last == e.last && replies.lastRefusal == e.lastRefusal && replies.transferring == e.transferring
        && replies.stored == e.stored;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16 * 1024)
        return 0;
    Fuzz::Input input(data, size);
    const size_t linesAtATime = input.byte() % 4 + 1;
    const std::string_view said = input.rest();
    const std::vector<std::string> lines = linesOf(said);
    const Expected e = expected(lines);

    // All at once.
    FtpReplies whole;
    FUZZ_CHECK(whole.read(said) == e.stored);
    FUZZ_CHECK(same(whole, e));

    // A few lines at a time, each chunk as the server sent it (CR LF, or LF).
    FtpReplies pieces;
    size_t told = 0, at = 0, linesRead = 0;
    size_t start = 0;
    while (start < said.size()) {
        size_t end = start;
        for (size_t n = 0; n < linesAtATime && end < said.size(); ++n) {
            const size_t lf = said.find('\n', end);
            end = lf == std::string_view::npos ? said.size() : lf + 1;
        }
        const std::vector<std::string> chunkLines = linesOf(said.substr(start, end - start));
        if (pieces.read(said.substr(start, end - start))) {
            ++told;
            at = linesRead + chunkLines.size();
            // The confirming line is in this chunk.
            FUZZ_CHECK(e.storedAt > linesRead && e.storedAt <= at);
        }
        linesRead += chunkLines.size();
        start = end;
    }
    FUZZ_CHECK(linesRead == lines.size());
    FUZZ_CHECK(told == (e.stored ? 1u : 0u));
    FUZZ_CHECK(same(pieces, e));

    // Line by line, as libcurl hands them over, each without its end.
    FtpReplies byLine;
    size_t confirmedBy = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (byLine.take(lines[i])) {
            FUZZ_CHECK(confirmedBy == 0);
            confirmedBy = i + 1;
        }
    }
    FUZZ_CHECK(confirmedBy == e.storedAt);
    FUZZ_CHECK(same(byLine, e));

    // What is kept is a reply line the server sent.
    for (const std::string *kept : {&whole.last, &whole.lastRefusal}) {
        FUZZ_CHECK(kept->empty() || replyCode(*kept) >= 0);
        FUZZ_CHECK(kept->find('\n') == std::string::npos && (kept->empty() || kept->back() != '\r'));
        FUZZ_CHECK(kept->empty() || said.find(*kept) != std::string_view::npos);
    }
    FUZZ_CHECK(whole.lastRefusal.empty() || replyCode(whole.lastRefusal) >= 400);
    FUZZ_CHECK(!whole.stored || whole.transferring);
    return 0;
}
