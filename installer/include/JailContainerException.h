#pragma once

#include <exception>
#include <string>

#include "JailContainerExport.h"

// The launcher's error: a numeric code and a message. Codes: 42 service
// registration, 54 silent launcher, 63 install service and path mapping,
// 88 Java VM start.
class QX_JAIL_API JailContainerException : public std::exception {
public:
    JailContainerException(int code, std::string message);
    JailContainerException(const JailContainerException& other);
    JailContainerException& operator=(const JailContainerException& other);
    ~JailContainerException() override;

    // "Error: " + code + ": " + message.
    const char* what() const noexcept override;
    const std::string& getMessage() const { return message_; }
    int getCode() const { return code_; }

private:
    int code_;
    std::string message_;
    std::string text_;
};
