#pragma once

// The store behind the registry access object: the Win32 registry on Windows, a Wine prefix's
// registry elsewhere. Paths are relative to HKEY_CURRENT_USER, parts joined by a backslash. Free of Qt
// (see registry_value.h).

#include "game/registry/registry_value.h"

#include <memory>
#include <string>
#include <string_view>

namespace brindock::reg
{

class OpenKey
{
public:
    virtual ~OpenKey() = default;
    virtual Lookup read(std::u16string_view name) = 0;
    // Replaces a value of any type. False when the value could not be stored.
    virtual bool write(std::u16string_view name, const Value& value) = 0;
    // Why the last write failed, in the system's words; empty when it does not say.
    virtual std::u16string writeFailure() const { return {}; }
};

class Backend
{
public:
    virtual ~Backend() = default;
    // Opens the key, creating it and every missing parent first. Null when it can be neither opened
    // nor created.
    virtual std::unique_ptr<OpenKey> openKey(std::u16string_view path) = 0;
};

} // namespace brindock::reg
