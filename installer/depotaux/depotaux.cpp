// Native methods for an installer's Java code: Unix file permissions, a
// symbolic link in place of an existing file, the current user's name,
// whether a user exists, standard folders and a high-contrast query.
// Failures are raised in Java as java.io.IOException.

#include <jni.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "JniStrings.h"

namespace {

constexpr std::size_t kMessageBytes = 2048;
constexpr long kMaxUserBuffer = 1L << 20;

// Formats into a bounded buffer: a longer message is cut at 2047 characters.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    char buffer[kMessageBytes];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

std::string errorText(int error)
{
    char buffer[256];
    // The GNU form returns the text, which may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Raises `className`(message). The message is made a Java string from real
// UTF-8 (ThrowNew would read it as modified UTF-8).
void throwJava(JNIEnv* env, const char* className, const std::string& message)
{
    jclass exceptionClass = env->FindClass(className);
    if (exceptionClass == nullptr)
        return;  // the VM's own error from the lookup stays pending
    jmethodID constructor = env->GetMethodID(exceptionClass, "<init>", "(Ljava/lang/String;)V");
    jstring text = constructor ? jni_strings::toJava(env, message) : nullptr;
    jobject exception = text ? env->NewObject(exceptionClass, constructor, text) : nullptr;
    if (exception != nullptr)
        env->Throw(static_cast<jthrowable>(exception));
    env->DeleteLocalRef(exception);
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(exceptionClass);
}

void issueIOException(JNIEnv* env, const std::string& message)
{
    throwJava(env, "java/io/IOException", message);
}

// A Java string argument as UTF-8. False with a Java exception pending: a
// NullPointerException for null, an IOException for text that is not
// well-formed UTF-16 (a lone surrogate, which no conversion may replace: the
// replacement would name another file), or the VM's own error.
bool readString(JNIEnv* env, jstring value, const char* name, std::string& out)
{
    if (value == nullptr) {
        throwJava(env, "java/lang/NullPointerException", std::string(name) + " is null");
        return false;
    }
    std::size_t badUnit = 0;
    switch (jni_strings::fromJavaExact(env, value, out, badUnit)) {
        case jni_strings::Read::Ok: return true;
        case jni_strings::Read::Malformed:
            issueIOException(env,
                             format("%s is not well-formed UTF-16: unpaired surrogate at index %zu", name, badUnit));
            return false;
        case jni_strings::Read::VmError: break;
    }
    return false;
}

// As readString; a path with NUL raises an IOException too: no file name
// holds one, and the C call would reach another file.
bool readPath(JNIEnv* env, jstring value, const char* name, std::string& out)
{
    if (!readString(env, value, name, out))
        return false;
    if (out.find('\0') != std::string::npos) {
        issueIOException(env, format("%s contains a NUL character: %s", name, out.c_str()));
        return false;
    }
    return true;
}

// The user-database entry through a reentrant lookup, with a buffer sized
// from sysconf and grown while the lookup answers ERANGE.
template <typename Lookup>
bool lookupUser(Lookup lookup, passwd& entry, std::vector<char>& buffer)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 1024;
    for (;;) {
        buffer.resize(static_cast<std::size_t>(size));
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && size < kMaxUserBuffer) {
            size *= 2;
            continue;
        }
        return error == 0 && found != nullptr;
    }
}

// The longest user name the system allows, in bytes without the terminator.
std::size_t maxUserNameBytes()
{
    const long limit = ::sysconf(_SC_LOGIN_NAME_MAX);
    // LOGIN_NAME_MAX counts the terminator too.
    return static_cast<std::size_t>(limit > 1 ? limit : LOGIN_NAME_MAX) - 1;
}

bool currentUser(passwd& entry, std::vector<char>& buffer)
{
    const uid_t uid = ::getuid();
    return lookupUser([uid](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); },
                      entry, buffer);
}

std::string getLinuxDownloadDir()
{
    passwd entry;
    std::vector<char> buffer;
    const bool found = currentUser(entry, buffer) && entry.pw_dir != nullptr && *entry.pw_dir != '\0';
    return std::string(found ? entry.pw_dir : "/tmp") + "/Downloads/Corvantis";
}

std::string getDownloadDir()
{
    return getLinuxDownloadDir();
}

std::string getAppDir()
{
    return "/usr/local";
}

jstring getApplicationDirectoryInternal(JNIEnv* env)
{
    const std::string folder = getAppDir();
    return folder.empty() ? nullptr : jni_strings::toJava(env, folder);
}

// A name for the new link beside `linkName`, in the same folder so that a
// rename can put it in place atomically.
std::string temporaryLinkName(const std::string& linkName)
{
    const std::size_t slash = linkName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : linkName.substr(0, slash + 1);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return folder + (slash == std::string::npos ? "/" : "") + ".qxlink-" + suffix;
}

void createSymLink(JNIEnv* env, const std::string& target, const std::string& linkName)
{
    struct stat existing;
    const bool exists = ::lstat(linkName.c_str(), &existing) == 0;
    const int statError = exists ? 0 : errno;
    if (exists && S_ISDIR(existing.st_mode)) {
        issueIOException(env,
                         format("linkname (%s) specifies a directory instead of a file or link.", linkName.c_str()));
        return;
    }
    // Made under a temporary name and renamed over the old file: a failure
    // leaves the old file in place.
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = temporaryLinkName(linkName);
        if (::symlink(target.c_str(), temporary.c_str()) == 0)
            break;
        const int error = errno;
        if (error == EEXIST && attempt < 100)
            continue;
        issueIOException(
            env, format("Error %d creating symlink %s to %s.  %s. stat errno= %s.  %s ", error, linkName.c_str(),
                        target.c_str(), errorText(error).c_str(), errorText(statError).c_str(), " "));
        return;
    }
    if (::rename(temporary.c_str(), linkName.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        issueIOException(env, format("Cannot delete linkname (%s). %s", linkName.c_str(), errorText(error).c_str()));
    }
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_corvantis_depotaux_FilePermissionsUtil_setUnixFilePerms(JNIEnv* env, jobject,
                                                                                        jstring path, jint mode)
{
    std::string file;
    if (!readPath(env, path, "path", file))
        return;
    if (::chmod(file.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        issueIOException(
            env, format("Error %d setting permissions for %s.  %s", error, file.c_str(), errorText(error).c_str()));
    }
}

JNIEXPORT void JNICALL Java_com_corvantis_depotaux_FileIO_nativeCreateSymLink(JNIEnv* env, jobject, jstring target,
                                                                              jstring linkName)
{
    std::string targetPath;
    std::string linkPath;
    if (!readPath(env, target, "target", targetPath) || !readPath(env, linkName, "linkName", linkPath))
        return;
    createSymLink(env, targetPath, linkPath);
}

JNIEXPORT jstring JNICALL Java_com_corvantis_depotaux_MachineInfo_GetUserName(JNIEnv* env, jobject)
{
    passwd entry;
    std::vector<char> buffer;
    const bool found = currentUser(entry, buffer) && entry.pw_name != nullptr;
    return jni_strings::toJava(env, found ? entry.pw_name : "");
}

JNIEXPORT jboolean JNICALL Java_com_corvantis_depotaux_MachineInfo_nativeIsValidUser(JNIEnv* env, jobject, jstring name)
{
    std::string user;
    if (!readString(env, name, "name", user))
        return JNI_FALSE;
    // No user name holds a NUL or is longer than the system allows; some
    // user-database modules do not survive such a lookup.
    if (user.find('\0') != std::string::npos || user.size() > maxUserNameBytes())
        return JNI_FALSE;
    passwd entry;
    std::vector<char> buffer;
    const bool found = lookupUser(
        [&user](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwnam_r(user.c_str(), e, b, n, r); },
        entry, buffer);
    return found ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_corvantis_depotaux_DisplayPropertiesImpl_isHighContrast(JNIEnv*, jobject)
{
    return JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_corvantis_depotaux_FolderUtilsImpl_getDownloadDirectory(JNIEnv* env, jobject)
{
    const std::string folder = getDownloadDir();
    return folder.empty() ? nullptr : jni_strings::toJava(env, folder);
}

JNIEXPORT jstring JNICALL
Java_com_corvantis_install_1impl_AbstractDefaultDirectoryProvider_getApplicationDirectory(JNIEnv* env, jobject)
{
    return getApplicationDirectoryInternal(env);
}

JNIEXPORT jstring JNICALL
Java_com_corvantis_installwizard_command_CheckInvalidInstallationDirectoryStep_getApplicationDirectoryInstallPath(
    JNIEnv* env, jobject)
{
    return getApplicationDirectoryInternal(env);
}

}  // extern "C"
