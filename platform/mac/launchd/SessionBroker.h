// The session broker of one simulated Mac: the distributed-notification service and the list
// of running applications, for every process of the Mac over one Unix socket.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CoreFoundation/MacBroker.h>

namespace MacLaunchd {

class CSessionBroker {
public:
    CSessionBroker();
    ~CSessionBroker();
    CSessionBroker(const CSessionBroker&) = delete;
    CSessionBroker& operator=(const CSessionBroker&) = delete;

    // Listens at the path (a stale socket file there is replaced).
    bool Listen(const std::string& path);
    // Serves until Stop (from any thread).
    void Run();
    void Stop();

private:
    struct Client {
        int fd = -1;
        MacBroker::FrameReader frames;
        std::deque<uint8_t> out;
        std::set<std::string> observed;
        std::set<std::string> browsing;
        bool watchesWorkspace = false;
        bool registered = false;
        uint64_t launchOrder = 0;
        int64_t pid = 0;
        CFRef<CFDictionaryRef> app;
        bool closing = false;
    };

    void Accept();
    void ReadFrom(Client& c);
    void WriteTo(Client& c);
    bool Handle(Client& c, const MacBroker::Message& m);
    void Queue(Client& c, const std::vector<uint8_t>& frame);
    void Drop(int fd);
    void Workspace(const char* event, CFDictionaryRef app);
    struct Service {
        std::string type, domain, name;
        int64_t port;
        int owner;
    };
    void ServiceEvent(Client& to, const char* event, const Service& s, bool moreComing);
    void Withdraw(const std::string& type, const std::string& name, int owner);

    int m_listen = -1;
    int m_wake = -1;
    std::string m_path;
    uint64_t m_nextLaunch = 1;
    std::map<int, std::unique_ptr<Client>> m_clients;
    std::vector<Service> m_services;  // in the order they were published
    struct Name {
        std::string path;
        int owner;
    };
    std::map<std::string, Name> m_names;  // the Distributed-Objects name server
};

}  // namespace MacLaunchd
