// One end of a Linux stand-in loopback port (Sources/OrvikWindowsNative/posix/MIDI.cpp), for the tests
// and benchmarks that play another program on a port: a fake MIDI Remote script or a MIDI monitor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// One end of a loopback port as another program holds it: bound as the port's reader, or sending to
// whoever reads it. Reached through the readers folder's descriptor, as the layer does.
class PortEnd {
public:
    PortEnd(const std::filesystem::path& readers, const std::string& key) : key_(key) {
        std::filesystem::create_directories(readers);
        folder_ = open(readers.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::string path = "/proc/self/fd/" + std::to_string(folder_) + "/" + key;
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    }
    ~PortEnd() {
        close(socket_);
        close(folder_);
    }
    PortEnd(const PortEnd&) = delete;

    bool bindAsReader() { return bind(socket_, address(), sizeof address_) == 0; }
    void unlinkReader() { unlinkat(folder_, key_.c_str(), 0); }

    bool send(const std::vector<uint8_t>& bytes) {
        return sendto(socket_, bytes.data(), bytes.size(), 0, address(), sizeof address_) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The next datagram, or nullopt-like empty with ok false after waitMs.
    bool receive(std::vector<uint8_t>& bytes, int waitMs = 5000) {
        pollfd ready{socket_, POLLIN, 0};
        if (poll(&ready, 1, waitMs) != 1) return false;
        bytes.assign(200000, 0);
        ssize_t length = recv(socket_, bytes.data(), bytes.size(), 0);
        if (length < 0) return false;
        bytes.resize(static_cast<size_t>(length));
        return true;
    }

private:
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }

    std::string key_;
    int folder_ = -1;
    int socket_ = -1;
    sockaddr_un address_{};
};
