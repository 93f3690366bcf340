#pragma once

// The install service of a test VM and the clients its tests use: a served
// root, requests by hand, and checks of how the service ended a connection.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "JailConnectorManagerQuor.h"
#include "JailContainerDisplayProperties.h"
#include "JailContainerLauncherProperties.h"
#include "installer_test_support.h"
#include "qxtest/temp_dir.h"

namespace installer_test {

using Params = std::map<std::string, std::string>;

// The Java VM with the service, the connector and the test classes.
inline JNIEnv* startTestVm()
{
    const JailContainerLauncherProperties properties(JailContainerLauncherProperties::StartLocation{""}, kRoot, "en_US",
                                                     JailContainerDisplayProperties::DEFAULT_INTERACTIVE_PROPERTIES,
                                                     {});
    const std::string jars = kRoot + "/java/jarext/quor_server_impl/quor_server_impl.jar:" + kRoot +
                             "/java/jarext/connector_impl/dunx_impl_java/dunx_impl.jar:" + kRoot + "/" + kTestJar;
    return startJavaVM(kRoot, jars, properties);
}

// A folder served as an installation root: ui/ (with an index page) and
// toolbox/, mapped as the launcher maps them.
class ServedRoot {
public:
    ServedRoot() : dir_("qxinstaller-served-")
    {
        std::filesystem::create_directories(path() + "/ui");
        std::filesystem::create_directories(path() + "/toolbox");
        std::ofstream(path() + "/ui/index.html") << "<title>served</title>";
    }
    const std::string& path() const { return dir_.path(); }
    // A sparse file of `bytes` under ui/.
    void bigFile(const std::string& name, std::uintmax_t bytes) const
    {
        std::ofstream(path() + "/ui/" + name).close();
        std::filesystem::resize_file(path() + "/ui/" + name, bytes);
    }

private:
    qxtest::TempDir dir_;
};

inline std::string serviceThreads(JNIEnv* env)
{
    const std::string prefix = "QuorServer";
    return callStatic(env, "com/corvantis/installertest/ServiceThreads", "count", &prefix);
}

// A whole request head for `path` as a browser at http://127.0.0.1:<port>/ sends it.
inline std::string request(int port, const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// A client that sends the start of a request and then nothing.
inline int slowClient(int port)
{
    const int fd = connectLoopback(port);
    if (fd >= 0)
        sendAll(fd, "GET /ui/index.html HTTP/1.1\r\nHost: local");
    return fd;
}

// A client that asks for `path` and then reads nothing.
inline int nonReader(int port, const std::string& path)
{
    const int fd = connectLoopback(port);
    if (fd >= 0)
        sendAll(fd, request(port, path));
    return fd;
}

// Whether the server has closed or reset the connection `fd`.
inline bool endedByServer(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state != TCP_ESTABLISHED;
}

// Whether the server closes `fd` (end of stream or reset) before a bounded
// read gives up; `bytes` receives how much came before.
inline bool closedByServer(int fd, std::uintmax_t* bytes = nullptr)
{
    char buffer[65536];
    ssize_t n = 0;
    std::uintmax_t total = 0;
    // The VM's own signals may interrupt a read.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR))
        total += static_cast<std::uintmax_t>(std::max<ssize_t>(n, 0));
    if (bytes != nullptr)
        *bytes = total;
    return n == 0 || errno == ECONNRESET;
}

// The install service of a test VM, started with the given settings.
class Service : public ::testing::Test {
protected:
    // The port, or 0 when the VM or the service did not start.
    int startService(const Params& settings, const std::string& root)
    {
        env_ = startTestVm();
        if (env_ == nullptr)
            return 0;
        for (const auto& setting : settings)
            setJavaProperty(env_, "quorserver." + setting.first, setting.second);
        return manager_.startServer(env_, root);
    }
    void TearDown() override
    {
        if (env_ != nullptr)
            manager_.stopServer(env_);
    }

    JNIEnv* env_ = nullptr;
    JailConnectorManagerQuor manager_;
    const ServedRoot root_;
};

}  // namespace installer_test
