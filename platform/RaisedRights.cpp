// Giving back the rights pkexec or sudo raised: the invoking user from their environment, then
// every id changed and checked, so that a half-done change never passes for a done one.
#include "platform/RaisedRights.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// A decimal id without sign or blanks; root's own 0 counts as none.
bool ReadId(const char* name, unsigned& out)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return false;
    const std::string_view s(text);
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    return error == std::errc() && end == s.data() + s.size() && out != 0;
}

} // namespace

bool HasRaisedRights()
{
    return geteuid() == 0 || getuid() == 0;
}

bool DropRaisedRights()
{
    if (!HasRaisedRights())
        return true;
    unsigned uid = 0, gid = 0;
    if (!ReadId("PKEXEC_UID", uid) && !ReadId("SUDO_UID", uid))
        return false;
    std::string buffer(16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    const bool known = getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    // pkexec names only the user; their group and groups come from the user database. sudo
    // names the group too, which serves an id the database does not know.
    if (known)
        gid = unsigned(entry.pw_gid);
    else if (!ReadId("SUDO_GID", gid))
        return false;
    const bool groups = known ? initgroups(entry.pw_name, gid_t(gid)) == 0 : setgroups(0, nullptr) == 0;
    if (!groups || setresgid(gid_t(gid), gid_t(gid), gid_t(gid)) != 0 ||
        setresuid(uid_t(uid), uid_t(uid), uid_t(uid)) != 0)
        return false;
    // Nothing may bring the rights back.
    return geteuid() == uid_t(uid) && getuid() == uid_t(uid) && getegid() == gid_t(gid) && setuid(0) != 0;
}

} // namespace platform
