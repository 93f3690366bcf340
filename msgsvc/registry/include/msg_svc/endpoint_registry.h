#pragma once

// File-based registry of message-service endpoints: each process publishes
// its endpoint addresses under short tags in a record folder of its own,
// inside a per-user discovery root; any process of the same user lists and
// looks them up. No daemon, no thread: every call works on the folder in the
// calling thread.
//
// Layout: <root>/veskar_endpoint_lookup_XXXX-XXXX-XXXX-XXXX/ holds "<pid>.pid"
// (empty) and one "<tag>.epf" per endpoint whose content is the address in
// UTF-8. The root and the record folders are private (0700); a record folder
// that is a symbolic link or belongs to another user is skipped by readers.
// Every folder from "/" to the root must belong to this user or root and be
// closed to writing by others unless sticky, a link on the way must belong to
// this user or root, and the root must be this user's; otherwise publishing
// throws TransportDiscoveryException* naming the folder, and the lookups
// below find nothing (the reason is written once to standard error, or to
// the channel "msg_svc::registry").

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/except/exception.h"
#include "foundation/core/thread_annotations.h"

#define QX_MSR_API __attribute__((visibility("default")))

namespace foundation {
namespace msg_svc {
namespace registry {

// Publishes `address` under `tag`; false when this process published the tag
// already (the file is never overwritten) or publishing has ended.
// Throws BadEndpointTagException (by value) for a bad tag and
// TransportDiscoveryException* (a heap object the catcher deletes) when the
// record folder cannot be made or the file not written.
QX_MSR_API bool addEndpoint(const std::u16string& tag, const std::u16string& address);
// Deletes this process's endpoint file for `tag`; false for a bad tag.
QX_MSR_API bool removeEndpoint(const std::u16string& tag);
// The first tag (by name) of this process's own record folder; "" when none.
QX_MSR_API std::u16string getMyName();
// Ends publishing for the rest of the process and removes the record folder.
QX_MSR_API void terminateEndpointPublisher();

// Names of the live record folders, least recently changed first (ties by
// name). Every listing deletes the socket files that dead publishers named.
QX_MSR_API std::vector<std::u16string> getAvailableServers();
// The tags of all live record folders, folder by folder in that order.
QX_MSR_API std::vector<std::u16string> getAvailableEndpoints();
// The address published under `tag` by the first live folder that has it.
QX_MSR_API std::u16string getEndpointAddress(const std::u16string& tag);

namespace detail {

QX_MSR_API extern const std::u16string endpointFilenameRoot;   // "veskar_endpoint_lookup_"
QX_MSR_API extern const std::u16string pidFileExtension;       // "pid"
QX_MSR_API extern const std::u16string endpointFileExtension;  // "epf"

// QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT when set and non-empty, else
// <temp>/<user>_edr/veskar/K0415m/transport (without the user part when the
// user has no name).
QX_MSR_API std::u16string getEndpointFilePath();
// Login name of the effective user; "" when unknown.
QX_MSR_API std::u16string getUserName();
// Throws BadEndpointTagException unless the tag is a letter followed by
// letters, digits and underscores, or empty.
QX_MSR_API void validateTag(const std::u16string& tag);
// Full paths of the record folders of dead publishers; deletes the socket
// files they named (only sockets of the effective user, links never followed).
QX_MSR_API std::vector<std::u16string> detectStaleFiles();

using ExceptionBase = foundation::core::except::Exception<foundation::core::except::IInternalException, std::exception>;

class QX_MSR_API TransportDiscoveryException : public ExceptionBase {
public:
    TransportDiscoveryException(const std::string& msgId, const std::string& error, const std::u16string& file);
    const std::string& msgId() const { return msgId_; }
    const std::string& error() const { return error_; }
    const std::u16string& file() const { return file_; }
    const char* what() const noexcept override { return what_.c_str(); }
    TransportDiscoveryException* clone() const override { return new TransportDiscoveryException(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }

private:
    std::string msgId_;
    std::string error_;
    std::u16string file_;
    std::string what_;
};

class QX_MSR_API BadEndpointTagException : public ExceptionBase {
public:
    explicit BadEndpointTagException(const std::u16string& tag) : tag_(tag) {}
    std::u16string getUnicodeMessage() const noexcept { return tag_; }
    BadEndpointTagException* clone() const override { return new BadEndpointTagException(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }

private:
    std::u16string tag_;
};

// This process's publisher: one record folder, created whole.
class QX_MSR_API EndpointRecordKeeper {
public:
    explicit EndpointRecordKeeper(std::u16string folderPath);
    ~EndpointRecordKeeper();
    EndpointRecordKeeper(const EndpointRecordKeeper&) = delete;
    EndpointRecordKeeper& operator=(const EndpointRecordKeeper&) = delete;

    void initStorage();
    bool addEntry(const std::u16string& tag, const std::u16string& address);
    bool removeEntry(const std::u16string& tag);
    std::u16string getMyName();
    // Removes the record folders of dead publishers.
    static void cleanupStaleFiles();
    void terminate();

private:
    qx::Mutex mutex_;
    bool terminated_ QX_GUARDED_BY(mutex_) = false;
    std::u16string folderPath_ QX_GUARDED_BY(mutex_);
};

}  // namespace detail
}  // namespace registry
}  // namespace msg_svc
}  // namespace foundation
