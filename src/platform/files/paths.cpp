// The kiosk's root and the handheld's paths under it, serial device names,
// and UTF-16 text.
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/seam.h"

#ifndef CUPTALLY_DATA_DIR
// Turns the handheld's names into Linux ones and converts text between UTF-16 and UTF-8. Path
// mapping narrows the name to UTF-8, then rebuilds it beneath a root shared by the whole process.
// Serial names are looked up as links under that same root before falling back to a ttyS device.
// Changing the root therefore moves files, serial links and the default state directory together.
#define CUPTALLY_DATA_DIR "/usr/share/cuptally"
#endif

namespace {

// The environment is read only on the first call; an empty variable counts as unset. The string is
// never freed or replaced by another object, so references from platform_root() stay valid and see
// later changes by platform_set_root().
std::string *root_storage() {
    static std::string *root = nullptr;
    if (root == nullptr) {
        const char *env = getenv("CUPTALLY_ROOT");
        root = new std::string(env != nullptr && env[0] != 0 ? env : CUPTALLY_DATA_DIR);
    }
    return root;
}

} // namespace

const std::string &platform_root() {
    return *root_storage();
}

void platform_set_root(const std::string &root) {
    *root_storage() = root;
}

std::string platform_state_dir() {
    // Read each time: a test points it elsewhere between kiosks.
    const char *env = getenv("CUPTALLY_STATE_DIR");
    if (env != nullptr && env[0] != 0)
        return env;
    return platform_root() + "/state";
}

std::u16string platform_widen(const char *narrow) {
    std::u16string out;
    if (narrow == nullptr)
        return out;
    // UTF-8 in, UTF-16 out; a malformed byte stands for itself (Latin-1).
    const auto *p = reinterpret_cast<const unsigned char *>(narrow);
    while (*p != 0) {
        uint32_t c = *p;
        // The lead byte tells how many continuation bytes follow. The check below stops at the
        // first byte that is not one, including the terminating zero, so a sequence cut short is
        // not read past its end.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        bool ok = extra > 0;
        for (int i = 1; ok && i <= extra; i++)
            ok = (p[i] & 0xC0) == 0x80;
        if (ok) {
            // Keeps the payload bits of the lead byte: 5, 4 or 3 for 1, 2 or 3 extra bytes. C3 A9
            // gives 3, then (3 << 6) | 0x29 = 0xE9.
            c &= 0x3F >> extra;
            for (int i = 1; i <= extra; i++)
                c = (c << 6) | (p[i] & 0x3F);
            p += extra + 1;
        } else {
            p++;
        }
        if (c >= 0x10000) {
            // Above 0xFFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into
            // D83D and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string platform_narrow(LPCWSTR wide) {
    std::string out;
    if (wide == nullptr)
        return out;
    for (const char16_t *p = wide; *p != 0; p++) {
        uint32_t c = *p;
        // Looking at p[1] stays in bounds, as *p is not the terminator. A surrogate without its
        // partner is not joined and takes the three-byte form below.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            p++;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string platform_map_path_narrow(const char *handheld_path) {
    std::string out = platform_root();
    if (handheld_path == nullptr)
        return out;
    std::string p = handheld_path;
    for (char &c : p) {
        if (c == '\\')
            c = '/';
    }
    // The handheld's paths are absolute: each one lives under the root, and no
    // ".." may climb out of it.
    std::string rel;
    size_t i = 0;
    // Running up to and including p.size() lets the last part be handled without a trailing slash;
    // an empty path makes one pass and adds nothing.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string part = p.substr(i, j - i);
        // ".." is dropped, not resolved: "\a\..\b.txt" becomes "/a/b.txt" under the root, not
        // "/b.txt". Empty parts vanish, so doubled slashes collapse.
        if (!part.empty() && part != "." && part != "..") {
            rel += '/';
            rel += part;
        }
        i = j + 1;
    }
    return out + rel;
}

std::string platform_map_path(LPCWSTR handheld_path) {
    std::string narrow = platform_narrow(handheld_path);
    return platform_map_path_narrow(narrow.c_str());
}

// Returns an empty string for anything but COM in either case, digits and an optional final colon,
// which tells CreateFileW to treat the name as a file.
std::string platform_serial_device(LPCWSTR name) {
    std::string n = platform_narrow(name);
    if (n.size() < 4 || (n[0] != 'C' && n[0] != 'c') || (n[1] != 'O' && n[1] != 'o') ||
        (n[2] != 'M' && n[2] != 'm'))
        return std::string();
    size_t end = n.size();
    if (n[end - 1] == ':')
        end--;
    if (end <= 3)
        return std::string();
    int number = 0;
    for (size_t i = 3; i < end; i++) {
        // Testing the number before adding a digit keeps it from overflowing, however many digits
        // follow.
        if (n[i] < '0' || n[i] > '9' || number > 255)
            return std::string();
        number = number * 10 + (n[i] - '0');
    }
    if (number < 1)
        return std::string();
    std::string link = platform_root() + "/dev/com" + std::to_string(number);
    // A link that exists is the device, also when it leads nowhere (the udev
    // link of an unplugged reader): opening it then fails, rather than
    // opening whatever sits on the fallback port.
    struct stat st;
    if (lstat(link.c_str(), &st) == 0)
        return link;
    // COM ports count from 1 and ttyS devices from 0, so COM1 falls back to /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(number - 1);
}
