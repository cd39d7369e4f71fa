#pragma once

// Blocks made on one thread and freed on others: the records the capture and
// routing threads build for every message and that the workers drop. glibc
// gives a freed block back to the arena of the thread that allocated it, under
// that arena's lock, which the allocating thread takes for every allocation
// too; with one producer and several consumers that lock, not the work, sets
// the pace. Here a freed block goes onto a lock-free stack of its size instead,
// and an allocating thread takes the whole stack at once into a list of its
// own.
//
// Blocks are reused, never given back to the system: a pool holds as many
// blocks as were alive at its peak, which the pipeline's high-water mark
// bounds. AddressSanitizer builds use the plain allocator, so that a block used
// after its release is still reported.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace memory {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kRecycleBlocks = false;
#else
inline constexpr bool kRecycleBlocks = true;
#endif

template <std::size_t Size>
class RecyclingPool {
public:
    static void* Allocate() {
        if constexpr (!kRecycleBlocks) return ::operator new(Size);
        Node*& free = OwnList().head;
        if (free == nullptr) free = released.exchange(nullptr, std::memory_order_acquire);
        if (free == nullptr) return ::operator new(Size);
        Node* node = free;
        free = node->next;
        node->~Node();
        return node;
    }

    // Any thread.
    static void Release(void* block) noexcept {
        if constexpr (!kRecycleBlocks) {
            ::operator delete(block);
        } else {
            Node* node = new (block) Node;
            PushAll(node, node);
        }
    }

private:
    struct Node {
        Node* next = nullptr;
    };
    static_assert(Size >= sizeof(Node));

    // A thread's own list; what is left in it when the thread ends goes back for
    // others.
    struct OwnedList {
        Node* head = nullptr;
        ~OwnedList() {
            if (head == nullptr) return;
            Node* last = head;
            while (last->next != nullptr) last = last->next;
            PushAll(head, last);
        }
    };

    static OwnedList& OwnList() {
        thread_local OwnedList list;
        return list;
    }

    // Only pushes and whole-stack exchanges touch `released`, so a node is never
    // taken while another thread reads its link (no ABA).
    static void PushAll(Node* first, Node* last) noexcept {
        last->next = released.load(std::memory_order_relaxed);
        while (
            !released.compare_exchange_weak(last->next, first, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }

    static inline std::atomic<Node*> released{nullptr};
};

// A stateless allocator over RecyclingPool, for std::allocate_shared: the
// record and its count live in one recycled block.
template <class T>
class RecyclingAllocator {
public:
    using value_type = T;

    RecyclingAllocator() noexcept = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (count != 1) return std::allocator<T>{}.allocate(count);
        return static_cast<T*>(RecyclingPool<sizeof(T)>::Allocate());
    }

    void deallocate(T* block, std::size_t count) noexcept {
        if (count != 1) {
            std::allocator<T>{}.deallocate(block, count);
            return;
        }
        RecyclingPool<sizeof(T)>::Release(block);
    }

    template <class U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T, class... Args>
std::shared_ptr<T> MakeRecycled(Args&&... args) {
    return std::allocate_shared<T>(RecyclingAllocator<T>{}, std::forward<Args>(args)...);
}

}  // namespace memory
