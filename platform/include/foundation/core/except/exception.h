#pragma once

// Exception interfaces of the foundation: an exception that can be cloned and
// rethrown through its interface, and give its text as UTF-8 or UTF-16.

#include <exception>
#include <string>

#include "foundation/i18n/unicode.h"

namespace foundation {
namespace core {
namespace except {

class IException {
public:
    virtual IException* clone() const = 0;
    [[noreturn]] virtual void rethrow() const = 0;
    virtual ~IException() = default;
    virtual const char* what() const noexcept = 0;
    virtual std::u16string convert_str(const std::u16string& text) const { return text; }
    virtual std::string convert_str(const std::string& text) const { return text; }
    virtual std::u16string ToUstringImpl() const = 0;
};

// Marks exceptions of the platform's own internals.
class IInternalException : public IException {};

template <class Interface, class StdBase>
class Exception : public Interface, public StdBase {
public:
    Exception() = default;
    const char* what() const noexcept override { return StdBase::what(); }
    std::u16string ToUstringImpl() const override { return i18n::to_ustring(std::string(what())); }
};

}  // namespace except
}  // namespace core
}  // namespace foundation
