// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets an environment variable (or removes it for nullopt) and puts back what
// it held before when it goes.
class ScopedVariable
{
public:
    ScopedVariable (const char* name, std::optional<std::string> value)
        : variable (name)
    {
        if (const auto* before = std::getenv (name))
            saved = before;
        set (value);
    }

    ~ScopedVariable() { set (saved); }

    ScopedVariable (const ScopedVariable&) = delete;
    ScopedVariable& operator= (const ScopedVariable&) = delete;

private:
    void set (const std::optional<std::string>& value)
    {
       #if defined (_WIN32)
        _putenv_s (variable, value ? value->c_str() : ""); // an empty value removes the variable
       #else
        if (value)
            setenv (variable, value->c_str(), 1);
        else
            unsetenv (variable);
       #endif
    }

    const char* variable;
    std::optional<std::string> saved;
};
