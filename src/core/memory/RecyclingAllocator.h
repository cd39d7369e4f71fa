#pragma once

// Blocks made on one thread and freed on others: the records the capture and routing threads build
// for every message and that the workers drop. glibc gives a freed block back to the arena of the
// thread that allocated it, under that arena's lock, which the allocating thread takes for every
// allocation too; with one producer and several consumers that lock, not the work, sets the pace.
// Here a freed block goes onto a lock-free stack of its size instead, and an allocating thread
// takes the whole stack at once into a list of its own.
//
// A pool keeps at most kKeptLimit free blocks for reuse and gives the rest back to the system.
// AddressSanitizer builds use the plain allocator, so that a block used after its release is still
// reported.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace memory {

#if defined(__SANITIZE_ADDRESS__)
#define VT_RECYCLING_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang does not define __SANITIZE_ADDRESS__
#define VT_RECYCLING_UNDER_ASAN 1
#endif
#endif

#if defined(VT_RECYCLING_UNDER_ASAN)
inline constexpr bool kRecycleBlocks = false;
#else
inline constexpr bool kRecycleBlocks = true;
#endif

template <std::size_t Size, std::size_t KeptLimit = 4096>
class RecyclingPool {
public:
    // At most this many free blocks are kept (over all threads' lists); more go back to the
    // system. Many producers at once (a host dissecting hundreds of recordings) each hold a list.
    static constexpr std::size_t kKeptLimit = KeptLimit;

    static void* Allocate() {
        if constexpr (!kRecycleBlocks) return ::operator new(Size);
        OwnedList& own = OwnList();
        if (own.head == nullptr) {
            own.Settle();
            own.head = released.exchange(nullptr, std::memory_order_acquire);
        }
        if (own.head == nullptr) return ::operator new(Size);
        Node* node = own.head;
        own.head = node->next;
        // The next block was last written by the thread that freed it, most likely on another core.
        if (own.head != nullptr) __builtin_prefetch(own.head, 1);
        if (++own.used == kSettleEvery) own.Settle();
        node->~Node();
        return node;
    }

    // Any thread.
    static void Release(void* block) noexcept {
        if constexpr (!kRecycleBlocks) {
            ::operator delete(block);
        } else if (kept.fetch_add(1, std::memory_order_relaxed) >= kKeptLimit) {
            kept.fetch_sub(1, std::memory_order_relaxed);
            ::operator delete(block);
        } else {
            Node* node = new (block) Node;
            PushAll(node, node);
        }
    }

    // Free blocks kept, give or take those taken since their thread last refilled its list.
    static std::size_t Kept() { return kept.load(std::memory_order_relaxed); }

private:
    struct Node {
        Node* next = nullptr;
    };
    static_assert(Size >= sizeof(Node));

    // A thread that took a long list lowers the kept count as it goes: counted as kept until the
    // next refill, the blocks it has already used would push the blocks freed meanwhile past
    // kKeptLimit and back to the system, into the allocating thread's arena under its lock.
    static constexpr std::size_t kSettleEvery = 64;

    // A thread's own list; what is left in it when the thread ends goes back for others.
    struct OwnedList {
        Node* head = nullptr;
        std::size_t used = 0;  // taken and not yet off the kept count

        // The kept count is lowered once per refill or kSettleEvery blocks, not once per block.
        void Settle() {
            if (used > 0) kept.fetch_sub(used, std::memory_order_relaxed);
            used = 0;
        }
        ~OwnedList() {
            Settle();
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

    // Only pushes and whole-stack exchanges touch `released`, so a node is never taken while another
    // thread reads its link (no ABA).
    static void PushAll(Node* first, Node* last) noexcept {
        last->next = released.load(std::memory_order_relaxed);
        while (!released.compare_exchange_weak(last->next, first, std::memory_order_release,
                                               std::memory_order_relaxed)) {
        }
    }

    static inline std::atomic<Node*> released{nullptr};
    static inline std::atomic<std::size_t> kept{0};
};

// A stateless allocator over RecyclingPool, for std::allocate_shared: the record and its count live
// in one recycled block.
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

// Byte buffers (a datagram's bytes) in four size classes up to kLargestRecycled bytes, each pool
// keeping at most about 1 MiB; larger buffers come from the system.
template <class T>
class RecyclingBytesAllocator {
public:
    using value_type = T;
    static_assert(sizeof(T) == 1);
    static constexpr std::size_t kLargestRecycled = 2048;

    RecyclingBytesAllocator() noexcept = default;
    template <class U>
    RecyclingBytesAllocator(const RecyclingBytesAllocator<U>&) noexcept {}

    // The size of the block that holds `count` bytes (`count` itself beyond the pools).
    static constexpr std::size_t BlockSize(std::size_t count) noexcept {
        for (std::size_t size = 256; size <= kLargestRecycled; size *= 2) {
            if (count <= size) return size;
        }
        return count;
    }

    T* allocate(std::size_t count) {
        switch (BlockSize(count)) {
        case 256: return static_cast<T*>(Pool<256>::Allocate());
        case 512: return static_cast<T*>(Pool<512>::Allocate());
        case 1024: return static_cast<T*>(Pool<1024>::Allocate());
        case kLargestRecycled: return static_cast<T*>(Pool<kLargestRecycled>::Allocate());
        default: return std::allocator<T>{}.allocate(count);
        }
    }

    void deallocate(T* block, std::size_t count) noexcept {
        switch (BlockSize(count)) {
        case 256: Pool<256>::Release(block); break;
        case 512: Pool<512>::Release(block); break;
        case 1024: Pool<1024>::Release(block); break;
        case kLargestRecycled: Pool<kLargestRecycled>::Release(block); break;
        default: std::allocator<T>{}.deallocate(block, count); break;
        }
    }

    template <class U>
    bool operator==(const RecyclingBytesAllocator<U>&) const noexcept {
        return true;
    }

private:
    template <std::size_t Size>
    using Pool = RecyclingPool<Size, (std::size_t{1} << 20) / Size>;
};

template <class T, class... Args>
std::shared_ptr<T> MakeRecycled(Args&&... args) {
    return std::allocate_shared<T>(RecyclingAllocator<T>{}, std::forward<Args>(args)...);
}

}  // namespace memory
