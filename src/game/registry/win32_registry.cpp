/*
 * Reads and writes values under the current user's registry root. openKey opens or creates a key
 * and hands the handle to a Win32Key, which holds it until destroyed. A read asks for the size
 * first and then fetches the data. A write keeps its result code in the key, so writeFailure
 * describes the latest write and must be asked before the next one.
 */
#include "game/registry/win32_registry.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <string>
#include <windows.h>

namespace brindock::reg
{

namespace
{

std::wstring wide(std::u16string_view text)
{
    // wchar_t has 16 bits on Windows, so each code unit is copied as it is and surrogate pairs
    // stay whole.
    return std::wstring(text.begin(), text.end());
}

class Win32Key : public OpenKey
{
public:
    // Takes over the handle and closes it on destruction; a copy would close it a second time,
    // hence no copying.
    explicit Win32Key(HKEY key) : m_key(key) {}
    ~Win32Key() override { RegCloseKey(m_key); }
    Win32Key(const Win32Key&) = delete;
    Win32Key& operator=(const Win32Key&) = delete;

    Lookup read(std::u16string_view name) override
    {
        const std::wstring valueName = wide(name);
        DWORD type = REG_NONE;
        DWORD size = 0;
        // A value whose size cannot be learned (it does not exist) reads as nothing.
        if (RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return Lookup{};
        Lookup found{Lookup::Status::Found, Value{type, {}}};
        if (size == 0)
            return found;
        // Two spare zero bytes: string data need not end with a zero character.
        std::vector<std::uint8_t> data(size + 2, 0);
        // Holds the room offered, then the bytes fetched. The spare two are not offered, so a
        // value that grew after the size query ends as Failed.
        DWORD got = size;
        if (RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS ||
            got > size)
            return Lookup{Lookup::Status::Failed, {}};
        // Drops the spare bytes, and more if the value shrank between the two calls.
        data.resize(got);
        found.value = Value{type, std::move(data)};
        return found;
    }

    bool write(std::u16string_view name, const Value& value) override
    {
        const std::wstring valueName = wide(name);
        m_lastError = RegSetValueExW(m_key, valueName.c_str(), 0, value.type, value.data.data(),
                                     static_cast<DWORD>(value.data.size()));
        return m_lastError == ERROR_SUCCESS;
    }

    std::u16string writeFailure() const override
    {
        if (m_lastError == ERROR_SUCCESS)
            return {};
        // The system allocates the text and stores its address here; on failure this stays null,
        // which LocalFree accepts.
        wchar_t* text = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(m_lastError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::u16string why = text ? std::u16string(text, text + length) : std::u16string();
        LocalFree(text);
        while (!why.empty() &&
               (why.back() == u'\r' || why.back() == u'\n' || why.back() == u' ' || why.back() == u'.'))
            why.pop_back();
        // Without a system text the code itself is given: 5 becomes "error 5".
        if (why.empty()) {
            const std::wstring number = std::to_wstring(m_lastError);
            why = u"error " + std::u16string(number.begin(), number.end());
        }
        return why;
    }

private:
    HKEY m_key;
    LONG m_lastError = ERROR_SUCCESS;
};

} // namespace

std::unique_ptr<OpenKey> Win32Registry::openKey(std::u16string_view path)
{
    // RegCreateKeyExW takes the path without a leading backslash and makes every missing level.
    while (!path.empty() && path.front() == u'\\')
        path.remove_prefix(1);
    const std::wstring subKey = wide(path);
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Reading and writing values is all the steps do; asking for no more keeps keys with narrower
    // permissions usable.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<Win32Key>(key);
}

} // namespace brindock::reg
