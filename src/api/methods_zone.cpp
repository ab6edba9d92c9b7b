// The IANA name of the computer's time zone.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "api/methods.h"

namespace api {

namespace {

// A zone name as the zone database spells them ("Europe/Paris", "UTC", "America/Argentina/Salta").
bool looks_like_zone(const std::string& name) {
  // A leading slash or ".." marks a file path rather than a zone name. The empty test comes first
  // because front() needs a character.
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.find("..") != std::string::npos) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '-' || c == '+'))
      return false;
  return true;
}

// Cuts at the last mark, so "/usr/share/zoneinfo/posix/Europe/Paris" gives "Europe/Paris". Without
// the mark the result is empty, which looks_like_zone rejects.
std::string after_zoneinfo(const std::string& path) {
  static const std::string kMark = "zoneinfo/";
  const auto at = path.rfind(kMark);
  if (at == std::string::npos) return "";
  std::string name = path.substr(at + kMark.size());
  for (const char* prefix : {"posix/", "right/"})
    if (name.rfind(prefix, 0) == 0) name.erase(0, std::string(prefix).size());
  return name;
}

}  // namespace

// Tries TZ, the /etc/localtime link and /etc/timezone in turn; a source whose text doesn't look
// like a zone falls through to the next.
std::string time_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    // The search for a slash also protects front(): a TZ of ":" leaves the name empty.
    if (name.find('/') != std::string::npos && name.front() == '/') name = after_zoneinfo(name);
    if (looks_like_zone(name)) return name;
  }
  char buf[4096];
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t n = readlink("/etc/localtime", buf, sizeof buf - 1);
  if (n > 0) {
    const std::string name = after_zoneinfo(std::string(buf, static_cast<std::size_t>(n)));
    if (looks_like_zone(name)) return name;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && looks_like_zone(line)) return line;
  return "UTC";
}

}  // namespace api
