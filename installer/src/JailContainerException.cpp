/*
 * An exception carrying an integer code and a message. `what()` returns text built at
 * construction: code 7 with message "x" gives "Error: 7: x".
 */
#include "JailContainerException.h"

#include <utility>

JailContainerException::JailContainerException(int code, std::string message)
    : code_(code), message_(std::move(message)), text_("Error: " + std::to_string(code) + ": " + message_)
{}

// Delegates to the main constructor, so the text is rebuilt from the code and message.
JailContainerException::JailContainerException(const JailContainerException& other)
    : JailContainerException(other.code_, other.message_)
{}

JailContainerException& JailContainerException::operator=(const JailContainerException& other)
{
    if (this != &other) {
        code_ = other.code_;
        message_ = other.message_;
        text_ = other.text_;
    }
    return *this;
}

JailContainerException::~JailContainerException() = default;

const char* JailContainerException::what() const noexcept
{
    return text_.c_str();
}
