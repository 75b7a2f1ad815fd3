// What owning a file, a process or a data folder's claim means, the same on
// every system: a move leaves the source owning nothing, and the owner lets
// go of its handle when it ends (close() and release() are the system's part).
#include <utility>

#include "files.hpp"
#include "process.hpp"
#include "single_instance.hpp"

namespace talus::platform {

WriteFile::WriteFile(WriteFile&& other) noexcept : handle_(std::exchange(other.handle_, no_file)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, no_file);
    }
    return *this;
}

WriteFile::~WriteFile() { close(); }

ReadFile::ReadFile(ReadFile&& other) noexcept : handle_(std::exchange(other.handle_, no_file)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, no_file);
    }
    return *this;
}

ReadFile::~ReadFile() { close(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(std::exchange(other.handle_, no_process)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, no_process);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

DataFolderClaim::DataFolderClaim(DataFolderClaim&& other) noexcept : handle_(std::exchange(other.handle_, no_claim)) {}

DataFolderClaim& DataFolderClaim::operator=(DataFolderClaim&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, no_claim);
    }
    return *this;
}

DataFolderClaim::~DataFolderClaim() { release(); }

}  // namespace talus::platform
