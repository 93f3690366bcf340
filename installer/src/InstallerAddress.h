#pragma once

// Paths and addresses the launcher builds: the installation root from the
// executable's path and the installer page's address.

#include <map>
#include <string>

// Every byte outside A-Z a-z 0-9 - . _ ~ (and "/" unless `keepSlash` is
// false) as %XX.
std::string percentEncode(const std::string& text, bool keepSlash = true);

// The part of `executable` before the last "/bin/tux64/"; "" for "";
// std::out_of_range without the marker.
std::string installationRootFromExecutable(const std::string& executable);

// "http://localhost:" + port + "/" + start + "?veskarroot=" + root, then
// "&key=value" for each parameter in key order; root, keys and values
// percent-encoded.
std::string buildPageAddress(int port, const std::string& startLocation, const std::string& root,
                             const std::map<std::string, std::string>& parameters);

// "file://" + the encoded root + "/resources/installer/splash/splash.html".
std::string splashPageAddress(const std::string& root);
