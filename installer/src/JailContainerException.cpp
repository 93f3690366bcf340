#include "JailContainerException.h"

#include <utility>

JailContainerException::JailContainerException(int code, std::string message)
    : _code(code), _message(std::move(message)), _text("Error: " + std::to_string(code) + ": " + _message)
{
}

JailContainerException::JailContainerException(const JailContainerException& other)
    : JailContainerException(other._code, other._message)
{
}

JailContainerException& JailContainerException::operator=(const JailContainerException& other)
{
    if (this != &other) {
        _code = other._code;
        _message = other._message;
        _text = other._text;
    }
    return *this;
}

JailContainerException::~JailContainerException() = default;

const char* JailContainerException::what() const noexcept
{
    return _text.c_str();
}
