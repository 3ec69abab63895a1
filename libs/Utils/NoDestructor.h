#pragma once

#include <new>
#include <utility>

// Holds a T that is built in place and never destroyed. Process-wide objects
// use it when the process may end (exit() on a reader thread) while another
// thread still uses them: exit processing must not tear them down.
template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage) T(std::forward<Args>(args)...);
    }
    ~NoDestructor() = default;
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage)); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};
