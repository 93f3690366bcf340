#pragma once

// Temporary folders for tests, removed with their content. Removal never
// follows a symbolic link, so a test that plants links to elsewhere loses
// only the links.

#include <string>

namespace qxtest {

// Gives the owner full access to every folder of the tree under `dirFd`
// (links are not followed), so that a tree a test locked can be removed.
void unlockTreeAt(int dirFd, const char* name, int depth = 0);

// A new folder `parent`/`prefix` + six random characters, made only for the
// caller (mode 0700); empty when it cannot be made.
std::string makeTempDir(const std::string& prefix, const std::string& parent = "/tmp");

// Removes `path` with everything under it, never following a symbolic link;
// folders a test made unreadable are opened up first. A missing path counts
// as removed. False when something stayed.
bool removeTree(const std::string& path);

// A folder made for one test and removed with its content when it goes.
class TempDir {
public:
    // `prefix` starts the folder's name; six random characters follow.
    // Throws when the folder cannot be made.
    explicit TempDir(const std::string& prefix = "qxtest-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `html` to `name` and returns its file URL.
    std::string page(const std::string& name, const std::string& html) const;

private:
    std::string path_;
};

}  // namespace qxtest
