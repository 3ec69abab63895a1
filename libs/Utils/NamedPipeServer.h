#pragma once

#include <memory>
#include <string>

#include "FileDescriptor.h"
#include "NamedPipeHandle.h"

class NamedPipePath;

// Serves one pipe path for one process: holds the name while it lives and
// connects each client on an instance of its own, at most maxInstances at a
// time. While all are busy a client's opening waits instead of connecting.
class NamedPipeServer {
public:
    // One connected client. Its instance is free again once this is gone,
    // also after the server itself has gone.
    class Instance {
    public:
        ~Instance();
        Instance(const Instance&) = delete;
        Instance& operator=(const Instance&) = delete;
        const NamedPipeHandle& pipe() const { return handle; }

    private:
        friend class NamedPipeServer;
        struct Slots;
        Instance(FileDescriptor fd, std::shared_ptr<Slots> slots);

        std::shared_ptr<Slots> slots;
        NamedPipeHandle handle;
    };

    enum class Result { Ready, Connected, AllBusy, NoClient, Interrupted, Failed };

    NamedPipeServer(std::string pipePath, int maxInstances);
    // Gives the name up; connected instances stay connected.
    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    // Makes an instance ready for the next client, claiming the name the
    // first time. Ready, AllBusy, Interrupted (also once the process has
    // begun to end) or Failed (error: errno; EADDRINUSE while another live
    // process serves the name). A claim that fails holds and leaves nothing.
    Result createInstance(int& error);
    // After Failed: what could not be done and why, in words for a line
    // that tells the user (the folder, file or name at fault, as the
    // environment and the pipe path spell it).
    const std::string& failure() const { return failureText; }
    // Waits for a client on the ready instance. Connected (client set),
    // NoClient (nobody to hand over, e.g. a peer of another user was
    // dropped), Interrupted or Failed.
    Result waitForClient(std::unique_ptr<Instance>& client, int& error);
    // Blocks until fewer than maxInstances clients are connected; false once
    // interrupted.
    bool waitForFreeInstance();
    // Waits timeoutMs (< 0: no limit), or less when an instance frees
    // meanwhile; false once interrupted.
    bool pause(int timeoutMs);
    // Ends every present and future wait of this server. Any thread.
    void interrupt();
    // Gives the name up now; the destructor does it otherwise.
    void close();

    // For the end of the process, which destroys no server: removes the
    // socket and lock files of every name that a server of this process
    // holds now, and of no other. Any thread. A server whose files went this
    // way does not touch them again when it closes, and from then on no
    // server of the process claims a name or binds a socket again: the name
    // may be another process's by then.
    static void removeServedNames();

private:
    bool claimName(int& error);
    bool takeLock(int& error);
    // Gives up a lock that claimName took but could not keep: its file
    // goes too, while the lock still keeps others from taking the name.
    void dropLock();

    bool removeStaleSocket(int& error);
    bool openDoor(int& error);
    // Sets failure() to `what`, or to `what` and the system's text for
    // `error`; false.
    bool fail(std::string what);
    bool failWithError(const std::string& subject, int error);
    Result acceptClient(std::unique_ptr<Instance>& client, int& error);

    const std::string pipePath;
    const int maxInstances;
    std::shared_ptr<Instance::Slots> slots;
    std::unique_ptr<NamedPipePath> path;
    FileDescriptor lockFile;
    // The listening socket. It is shut (refusing new clients) from the
    // moment the last free instance is taken until one frees again.
    FileDescriptor door;
    bool doorShut = false;
    std::string failureText;
};
