#include "platform/diskimage/DeviceManager.hpp"

#include "platform/fs/Descriptor.hpp"

#include <libmnl/libmnl.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmor::diskimage {

namespace {

// The state the kernel's socket diagnostics give a listening socket (TCP_LISTEN).
constexpr unsigned listeningState = 10;
// The kernel lists its sockets at once; this only bounds a reply that never comes.
constexpr time_t listingSeconds = 5;

// A file a socket is bound to, as the socket diagnostics name it.
struct BoundFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool listening = false;
};

int visitAttribute(const nlattr* attribute, void* data) {
    auto& file = *static_cast<BoundFile*>(data);
    if (::mnl_attr_get_type(attribute) != UNIX_DIAG_VFS ||
        ::mnl_attr_get_payload_len(attribute) < sizeof(unix_diag_vfs)) {
        return MNL_CB_OK;
    }
    const auto* bound = static_cast<const unix_diag_vfs*>(::mnl_attr_get_payload(attribute));
    // The kernel's own device number: the minor in the low 20 bits. Its inode is cut to 32 bits.
    if (::makedev(bound->udiag_vfs_dev >> 20, bound->udiag_vfs_dev & 0xFFFFF) == file.device &&
        bound->udiag_vfs_ino == static_cast<std::uint32_t>(file.inode)) {
        file.listening = true;
    }
    return MNL_CB_OK;
}

int visitSocket(const nlmsghdr* message, void* data) {
    if (::mnl_nlmsg_get_payload_len(message) < sizeof(unix_diag_msg)) {
        return MNL_CB_OK;
    }
    const auto* socket = static_cast<const unix_diag_msg*>(::mnl_nlmsg_get_payload(message));
    if (socket->udiag_state == listeningState) {
        ::mnl_attr_parse(message, sizeof(unix_diag_msg), visitAttribute, data);
    }
    return MNL_CB_OK;
}

// Whether a local socket bound to the file `file` listens, among the sockets of the caller's
// network namespace; nothing when the kernel does not list them. The listing gives each socket's
// file by device and inode, so no socket's name can pass for another's.
std::optional<bool> listensAt(const struct ::stat& file) {
    const std::unique_ptr<mnl_socket, int (*)(mnl_socket*)> diagnostics(
        ::mnl_socket_open2(NETLINK_SOCK_DIAG, SOCK_CLOEXEC), &::mnl_socket_close);
    if (!diagnostics || ::mnl_socket_bind(diagnostics.get(), 0, MNL_SOCKET_AUTOPID) != 0) {
        return std::nullopt;
    }
    const ::timeval bound{listingSeconds, 0};
    if (::setsockopt(::mnl_socket_get_fd(diagnostics.get()), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[32768];
    nlmsghdr* request = ::mnl_nlmsg_put_header(buffer);
    request->nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request->nlmsg_seq = 1;
    auto* query = static_cast<unix_diag_req*>(::mnl_nlmsg_put_extra_header(request, sizeof(unix_diag_req)));
    query->sdiag_family = AF_UNIX;
    query->udiag_states = 1u << listeningState;
    query->udiag_show = UDIAG_SHOW_VFS;
    if (::mnl_socket_sendto(diagnostics.get(), request, request->nlmsg_len) < 0) {
        return std::nullopt;
    }
    const unsigned port = ::mnl_socket_get_portid(diagnostics.get());
    BoundFile search{file.st_dev, file.st_ino, false};
    for (;;) {
        const ssize_t count = ::mnl_socket_recvfrom(diagnostics.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        const int result = ::mnl_cb_run(buffer, static_cast<std::size_t>(count), 1, port, visitSocket, &search);
        if (result == MNL_CB_ERROR) {
            return std::nullopt;
        }
        if (result == MNL_CB_STOP) {
            return search.listening;
        }
    }
}

// Whether the calling thread's network namespace is that of the process whose /proc entry
// `systemNetwork` is: each namespace has entries of its own there.
bool sharesNetworkWith(const std::string& systemNetwork) {
    struct ::stat ours {};
    struct ::stat system {};
    return ::stat("/proc/thread-self/net/unix", &ours) == 0 && ::stat(systemNetwork.c_str(), &system) == 0 &&
           ours.st_dev == system.st_dev && ours.st_ino == system.st_ino;
}

} // namespace

std::optional<std::string> deviceManagerAbsence(const std::string& controlSocket, const std::string& systemNetwork) {
    if (::access(controlSocket.c_str(), F_OK) != 0) {
        return controlSocket + " is missing";
    }
    ::sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (controlSocket.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    controlSocket.copy(address.sun_path, controlSocket.size());
    const Descriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) {
        return std::nullopt;
    }
    if (::connect(probe.get(), reinterpret_cast<const ::sockaddr*>(&address), sizeof address) == 0) {
        return std::nullopt;
    }
    if (errno == ECONNREFUSED || errno == ENOENT) {
        return "nothing answers at " + controlSocket;
    }
    if (errno != EACCES && errno != EPERM) {
        return std::nullopt;
    }
    struct ::stat socketFile {};
    if (::stat(controlSocket.c_str(), &socketFile) != 0 || !S_ISSOCK(socketFile.st_mode) ||
        !sharesNetworkWith(systemNetwork)) {
        return std::nullopt;
    }
    if (listensAt(socketFile) == false) {
        return "nothing listens at " + controlSocket;
    }
    return std::nullopt;
}

} // namespace velmor::diskimage
