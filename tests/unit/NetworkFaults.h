// Faults of the network between the library and its server, made in a
// network namespace of the test's own so that no rule touches the machine's
// other traffic:
//
//     qvztest::runInChild([] {
//         if (!qvztest::enterOwnNetwork()) return;   // skipped, with a message
//         qvztest::FakeMmiServerProcess server;
//         qvztest::Partition cut(server.port());     // packets of the port dropped both ways
//         cut.heal();
//     }, ...);
//
// enterOwnNetwork needs root (CAP_SYS_ADMIN) and the nft command (nftables).
#ifndef QVZ_TEST_NETWORKFAULTS_H
#define QVZ_TEST_NETWORKFAULTS_H

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvztest {

// Why network faults cannot be made here; empty when they can.
inline std::string networkFaultsUnavailable()
{
    if (geteuid() != 0)
        return "not root: network namespaces and nftables rules need it";
    if (std::system("command -v nft > /dev/null 2>&1") != 0)
        return "the nft command (package nftables) is not installed";
    return {};
}

// This process (a test's child) moves into a network namespace of its own
// with its loop-back interface up; false, after a visible skip message,
// where that cannot be done.
inline bool enterOwnNetwork()
{
    const std::string missing = networkFaultsUnavailable();
    if (!missing.empty())
    {
        std::printf("SKIPPED network fault test: %s\n", missing.c_str());
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0)
    {
        ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
        return false;
    }
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = probe >= 0 && ioctl(probe, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ioctl(probe, SIOCSIFFLAGS, &loopback) == 0);
    if (probe >= 0)
        close(probe);
    EXPECT_TRUE(up) << "loop-back interface not up: " << std::strerror(errno);
    return up;
}

// While it lives (or until heal), every TCP packet to or from `port` is
// dropped: neither end learns anything of the other, as behind a cut cable.
class Partition
{
public:
    explicit Partition(std::uint16_t port)
    {
        const std::string p = std::to_string(port);
        const std::string rules = "nft add table inet qvz_partition && "
                                  "nft add chain inet qvz_partition in '{ type filter hook input priority 0; }' && "
                                  "nft add chain inet qvz_partition out '{ type filter hook output priority 0; }' && "
                                  "nft add rule inet qvz_partition in tcp dport " + p + " drop && "
                                  "nft add rule inet qvz_partition in tcp sport " + p + " drop && "
                                  "nft add rule inet qvz_partition out tcp dport " + p + " drop && "
                                  "nft add rule inet qvz_partition out tcp sport " + p + " drop";
        cut = std::system(rules.c_str()) == 0;
        EXPECT_TRUE(cut) << "the partition's rules were not made";
    }
    ~Partition() { heal(); }
    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;

    void heal()
    {
        if (cut)
        {
            EXPECT_EQ(std::system("nft delete table inet qvz_partition"), 0);
        }
        cut = false;
    }

private:
    bool cut = false;
};

} // namespace qvztest

#endif
