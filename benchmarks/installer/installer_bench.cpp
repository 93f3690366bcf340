// Figures of the installer's Java side in the build-tree installation root:
// the Java VM's start, the install service's start (path mapping included),
// a page from the service over loopback HTTP, and a service registration
// round trip through JNI.
//
//   installer_bench [--requests=N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "JailConnectorManagerQuor.h"
#include "JailContainerLauncherProperties.h"
#include "JavaRuntime.h"
#include "qxtest/figures.h"
#include "qxtest/http_client.h"

namespace {

using qxtest::httpGet;
using qxtest::msSince;

// The build tree's installation root, and the installer tests' jar in it.
const std::string kRoot = QX_TEST_INSTALL_ROOT;
// Relative to kRoot; it is joined onto the Java class path below.
const std::string kTestJar = "java/jarext/tests/installer_tests.jar";

using Clock = std::chrono::steady_clock;

// Takes the series by value and sorts it. The median is element n/2 and p95 is element min(n-1,
// n*95/100); for example, 500 samples give indices 250 and 475. The mean divides by n, so n must
// be at least 1.
void printSeries(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    std::printf("%-40s n=%zu mean %.3f ms, median %.3f ms, p95 %.3f ms\n", what, ms.size(), sum / ms.size(),
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]);
}

}  // namespace

int main(int argc, char** argv)
{
    int requests = 500;
    // A --requests value below 1 becomes 1, including a non-number, which keeps printSeries from
    // getting an empty series.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--requests=", 11) == 0)
            requests = std::max(1, std::atoi(argv[i] + 11));
    // Gives the VM's launcher properties headless display settings and the locale en_US.
    const JailContainerLauncherProperties properties(JailContainerLauncherProperties::StartLocation{""}, kRoot, "en_US",
                                                     JailContainerDisplayProperties::DEFAULT_HEADLESS_PROPERTIES, {});
    // A colon-separated class path of three jars under kRoot, with the test jar last.
    const std::string jars = kRoot + "/java/jarext/quor_server_impl/quor_server_impl.jar:" + kRoot +
                             "/java/jarext/connector_impl/dunx_impl_java/dunx_impl.jar:" + kRoot + "/" + kTestJar;
    auto start = Clock::now();
    JNIEnv* env = startJavaVM(kRoot, jars, properties);
    std::printf("%-40s %.1f ms\n", "Java VM start", msSince(start));

    JailConnectorManagerQuor manager;
    manager.setRoot("/root");
    // One service, given as a class path and the method name register.
    manager.setServices({{"com/corvantis/installertest/FirstService", "register"}});
    start = Clock::now();
    // The first registration is timed apart from the loop below.
    manager.registerServices(env);
    std::printf("%-40s %.2f ms\n", "first service registration", msSince(start));
    start = Clock::now();
    // startServer returns the port that the HTTP requests use.
    const int port = manager.startServer(env, kRoot);
    std::printf("%-40s %.1f ms (port %d)\n", "install service start", msSince(start), port);

    start = Clock::now();
    // Only the first request's status is checked; a non-200 answer exits with 1.
    if (httpGet(port, "/ui/index.html").status != 200) {
        std::fprintf(stderr, "the service did not answer\n");
        return 1;
    }
    std::printf("%-40s %.1f ms\n", "first page from the service", msSince(start));
    std::vector<double> pages;
    for (int i = 0; i < requests; ++i) {
        start = Clock::now();
        // The warm loop ignores the status and times only the round trip.
        httpGet(port, "/ui/index.html");
        pages.push_back(msSince(start));
    }
    printSeries("page from the service (warm)", pages);
    std::vector<double> registrations;
    for (int i = 0; i < requests; ++i) {
        start = Clock::now();
        // Repeats the same registration on the same manager and JNI environment each time.
        manager.registerServices(env);
        registrations.push_back(msSince(start));
    }
    printSeries("service registration through JNI", registrations);
    manager.stopServer(env);
    return 0;
}
