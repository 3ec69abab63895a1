#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Bounds what a progress window holds in posted records not yet applied.
// The thread that posts (the pipe reader) waits while the bound is reached,
// so a main tool that sends faster than the window applies is slowed down
// through the pipe instead of filling memory; nothing is dropped.
//
// A reader waits only for a window that applies records: while the window
// is hidden, and for good once it is done, every record passes at once. The
// caller must hold no lock that the GUI thread takes while it may wait here.
//
// Shared by the window and every record event in flight: the toolkit
// deletes the events still queued for a window only after the window's own
// members are gone.
class IndDataGate {
public:
    // Generous enough that the window never waits for its reader in normal
    // use; small against memory: 9 KB messages stop at about 16 MB.
    static constexpr int kMaxRecords = 4096;
    static constexpr int64_t kMaxBytes = 16 * 1024 * 1024;

    // Any thread: waits until a record of `bytes` fits, unless nobody is
    // applying, and then calls `post`, which posts the record's event, with
    // the gate's lock held: a window that is being destroyed waits for a post
    // under way, and none follows. Once the window is gone, `post` is not
    // called and the result is false. A record larger than the whole bound
    // waits for an empty queue. `post` must not leave the gate itself.
    bool enter(int64_t bytes, const std::function<void()>& post);
    // Any thread: a record entered earlier has been applied or dropped.
    void leave(int64_t bytes);
    // GUI thread: the window is shown again (true), or hidden (false) and so
    // applies nothing until it shows again. Applying at first: a window made
    // is about to run.
    void setApplying(bool applying);
    // From now on nobody waits: the window is done and will apply nothing
    // more, so a reader must not wait for it.
    void open();
    // GUI thread, as the window is destroyed: nobody waits, and nothing is
    // posted to the window any more.
    void close();

private:
    bool fits(int64_t bytes) const;

    std::mutex mutex;
    std::condition_variable roomMade;
    int held = 0;
    int64_t heldBytes = 0;
    int waiting = 0;
    bool applying = true;
    bool opened = false;
    bool closed = false;
    // The first wait is logged: a log that ends with it tells why the main
    // tool's writes slowed down.
    bool waitLogged = false;
};
