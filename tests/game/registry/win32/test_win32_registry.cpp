// The Win32 registry backend, cross-built with mingw-w64 and run under Wine (or on Windows). Plain
// C++: the checks print one line each and the exit code is the number of failures.

#include "game/registry/registry_value.h"
#include "game/registry/win32_registry.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <cstdio>
#include <string>
#include <windows.h>

using namespace brindock::reg;

namespace
{

// Runs a list of checks, one after another, on a single registry key under HKEY_CURRENT_USER. What
// the backend writes is read back by a raw API call or by its own read, and what raw calls store
// is read through the backend. The checks share that key, so their order matters: the key is
// opened first, and some checks reuse values that earlier ones left. Failed checks add to this
// counter, which main returns.
int failures = 0;

// A failed check is counted and the run goes on, so one run shows all the failures.
void check(bool ok, const char* what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok)
        ++failures;
}

// Written without a leading backslash: the raw calls take it as it stands, and main adds one for
// the backend. The casts to wchar_t hold because both types are 16 bits wide on Windows.
const std::u16string kKey = u"Software\\Brindock Test\\Warcraft III\\Gameplay";

// A value stored by the raw call, as another program could have stored it.
void setRaw(const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(kKey.c_str()), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // The size is in bytes and is the caller's choice, so a test can leave out the zero character
    // or store half a character.
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

std::optional<std::u16string> readText(OpenKey& key, const char16_t* name)
{
    // A lookup that is not Found gives an empty string; nullopt is left to stored values that
    // stringFromValue does not take as text.
    const Lookup found = key.read(name);
    return found.status == Lookup::Status::Found ? stringFromValue(found.value) : std::u16string();
}

} // namespace

int main()
{
    // Clears what an aborted run may have left, so that the open below has all three levels to
    // create. There may be nothing to delete, so the result is ignored.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Brindock Test");
    Win32Registry registry;

    // Opening creates the key and its two missing parents; a leading backslash means the root.
    auto key = registry.openKey(u"\\" + kKey);
    check(key != nullptr, "open creates a key three levels deep");
    HKEY probe = nullptr;
    check(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Brindock Test\\Warcraft III", 0, KEY_READ, &probe) ==
              ERROR_SUCCESS,
          "the parents exist");
    RegCloseKey(probe);
    check(registry.openKey(u"software\\brindock test\\warcraft iii\\GAMEPLAY") != nullptr,
          "an existing key opens in any case");

    check(key->read(u"missing").status == Lookup::Status::Missing, "a missing value reads as missing");

    check(key->write(u"netgameport", dwordValue(6110)), "write a number");
    DWORD type = 0, number = 0, size = sizeof number;
    // RRF_RT_ANY accepts every type, so a wrong one shows up in `type`. `size` goes in as the room
    // in `number` and comes back as the bytes stored.
    RegGetValueW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(kKey.c_str()), L"netgameport",
                 RRF_RT_ANY, &type, &number, &size);
    check(type == REG_DWORD && size == 4 && number == 6110, "it is a REG_DWORD of 6110");
    check(!stringFromValue(key->read(u"netgameport").value).has_value(), "a number is no string");

    const std::u16string name = u"Gr\u00f6\u00dfe\u20ac\U0001F600";
    check(key->write(u"userlocal", stringValue(name)), "write a string");
    const Lookup written = key->read(u"userlocal");
    // The emoji takes two UTF-16 units, so the name has 8 and the value must hold (8 + 1) * 2 = 18
    // bytes.
    check(written.value.type == REG_SZ && written.value.data.size() == (name.size() + 1) * 2,
          "a REG_SZ with its zero character");
    check(readText(*key, u"userlocal") == name, "non-ASCII text reads back");

    check(key->write(u"userlocal", dwordValue(1)) && key->read(u"userlocal").value.type == REG_DWORD,
          "a write replaces a value of another type");

    const wchar_t ab[] = L"ABCD"; // 4 bytes given: no zero character stored
    setRaw(L"unterminated", REG_SZ, ab, 4);
    check(readText(*key, u"unterminated") == u"AB", "an unterminated string reads whole");
    const wchar_t inner[] = L"abc\0def";
    setRaw(L"inner", REG_SZ, inner, sizeof inner);
    check(readText(*key, u"inner") == u"abc", "a string reads up to its first zero character");
    const wchar_t expand[] = L"%SystemRoot%\\x";
    setRaw(L"expand", REG_EXPAND_SZ, expand, sizeof expand);
    check(readText(*key, u"expand") == u"%SystemRoot%\\x", "an expandable string is not expanded");
    setRaw(L"empty", REG_SZ, L"", 0);
    check(readText(*key, u"empty") == u"", "a string without data reads as empty");
    setRaw(L"emptybin", REG_BINARY, "", 0);
    check(readText(*key, u"emptybin") == u"", "a value of another type without data reads as empty");
    // Three bytes are one whole character, A, and half of another.
    setRaw(L"odd", REG_SZ, "A\0B", 3);
    check(readText(*key, u"odd") == u"A", "an odd last byte is dropped");
    // The same two bytes would be a valid "A" as REG_SZ, so the type alone decides here.
    setRaw(L"bin", REG_BINARY, "A\0", 2);
    check(!readText(*key, u"bin").has_value(), "binary data is no string");

    // The key object goes before its key is deleted, so it does not outlive what it refers to.
    key.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Brindock Test");
    std::printf("%d failed\n", failures);
    return failures;
}
