// Samples per second for decoding the reference sample and reading every value: our codec into our
// dynamic data, next to Fast DDS 2.9's DynamicPubSubType::deserialize into its DynamicData (types v1),
// on the same payload, in one run.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fastdds/rtps/common/SerializedPayload.h>
#include <fastrtps/types/DynamicDataFactory.h>
#include <fastrtps/types/DynamicPubSubType.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>
#include <fastrtps/types/DynamicTypeBuilderPtr.h>
#include <fastrtps/types/DynamicTypePtr.h>
#include <fastrtps/types/MemberDescriptor.h>

#include "ReferenceSample.h"
#include "middleware/cdr/Cdr.h"

namespace ft = eprosima::fastrtps::types;

namespace {

// Each timed path adds a sum into this volatile, so the decode and read work has a visible effect
// and cannot be dropped as unused.
volatile double g_sink = 0;

// Runs every path in turn, several rounds of about 0.3 s each, and keeps each path's best rate, so that
// a busy machine slows all paths alike.
std::vector<double> SamplesPerSecond(const std::vector<std::function<void()>>& paths) {
    // One best rate per path, in the order of `paths`; main reads them back by index.
    std::vector<double> best(paths.size(), 0);
    for (int round = 0; round < 5; ++round) {
        for (std::size_t p = 0; p < paths.size(); ++p) {
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t n = 0;
            double elapsed = 0;
            // The loop runs at least once and the clock is read after every call, so `elapsed`
            // always ends at or past 0.3 s and the rate is never a division by zero; for example
            // 90000 calls in 0.3 s give 300000 samples per second.
            do {
                paths[p]();
                ++n;
                elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } while (elapsed < 0.3);
            // Only the fastest of the five rounds is kept, so one slow round from outside load
            // does not lower a path's figure.
            best[p] = std::max(best[p], static_cast<double>(n) / elapsed);
        }
    }
    return best;
}

// The reference type built with Fast DDS DynamicTypes v1. Its unbounded sequences hold at most 100
// elements, so the sequence gets an explicit bound of 1000.
ft::DynamicType_ptr FastReferenceType() {
    auto* f = ft::DynamicTypeBuilderFactory::get_instance();
    ft::DynamicTypeBuilder_ptr color(f->create_enum_builder());
    color->set_name("Color");
    // The enum's literals get ids 0, 1, 2 in this order, each with a 32-bit unsigned type, which
    // is what get_enum_value reads back into a uint32_t below.
    const char* literals[] = {"RED", "GREEN", "BLUE"};
    for (ft::MemberId i = 0; i < 3; ++i) {
        ft::MemberDescriptor md(i, literals[i]);
        md.set_type(f->create_uint32_type());
        color->add_member(&md);
    }
    ft::DynamicType_ptr colorType = color->build();
    ft::DynamicTypeBuilder_ptr nested(f->create_struct_builder());
    nested->set_name("Nested");
    nested->add_member(0, "a", f->create_int32_type());
    // The nested string is bounded at 1000 characters, like the top-level string members; the
    // element's tag is bounded at 16.
    nested->add_member(1, "s", f->create_string_type(1000));
    nested->add_member(2, "d", f->create_float64_type());
    ft::DynamicType_ptr nestedType = nested->build();
    ft::DynamicTypeBuilder_ptr element(f->create_struct_builder());
    element->set_name("Element");
    element->add_member(0, "id", f->create_int32_type());
    element->add_member(1, "x", f->create_float64_type());
    element->add_member(2, "y", f->create_float64_type());
    element->add_member(3, "flags", f->create_uint16_type());
    element->add_member(4, "tag", f->create_string_type(16));
    ft::DynamicType_ptr elementType = element->build();
    ft::DynamicTypeBuilder_ptr top(f->create_struct_builder());
    top->set_name("Reference");
    // Member ids equal the index i, so FastReadEveryValue can fetch member i by id i without a
    // name lookup.
    for (int i = 0; i < kReferenceMembers; ++i) {
        const auto id = static_cast<ft::MemberId>(i);
        const std::string name = "m" + std::to_string(i);
        switch (ReferenceMemberKind(i)) {
        case ReferenceKind::BOOLEAN: top->add_member(id, name, f->create_bool_type()); break;
        case ReferenceKind::OCTET: top->add_member(id, name, f->create_byte_type()); break;
        case ReferenceKind::INT16: top->add_member(id, name, f->create_int16_type()); break;
        case ReferenceKind::UINT16: top->add_member(id, name, f->create_uint16_type()); break;
        case ReferenceKind::INT32: top->add_member(id, name, f->create_int32_type()); break;
        case ReferenceKind::UINT32: top->add_member(id, name, f->create_uint32_type()); break;
        case ReferenceKind::INT64: top->add_member(id, name, f->create_int64_type()); break;
        case ReferenceKind::UINT64: top->add_member(id, name, f->create_uint64_type()); break;
        case ReferenceKind::FLOAT32: top->add_member(id, name, f->create_float32_type()); break;
        case ReferenceKind::FLOAT64: top->add_member(id, name, f->create_float64_type()); break;
        case ReferenceKind::STRING: top->add_member(id, name, f->create_string_type(1000)); break;
        case ReferenceKind::ENUMERATION: top->add_member(id, name, colorType); break;
        case ReferenceKind::NESTED: top->add_member(id, name, nestedType); break;
        }
    }
    // The sequence member takes the next id after the numbered members, kReferenceMembers, the id
    // FastReadEveryValue loans it by.
    ft::DynamicTypeBuilder_ptr items(f->create_sequence_builder(elementType, kReferenceElements));
    top->add_member(static_cast<ft::MemberId>(kReferenceMembers), "items", items.get());
    return top->build();
}

// Reads the members in the same order and with the same widening to double and text accounting as
// our ReadEveryValue, so the two digests are equal exactly when both decoders produced the same
// values.
ReferenceDigest FastReadEveryValue(ft::DynamicData* d) {
    ReferenceTotals r;
    auto add = [&r](double v) { r.Add(v); };
    auto text = [&r](const std::string& s) { r.Add(s); };
    for (int i = 0; i < kReferenceMembers; ++i) {
        const auto id = static_cast<ft::MemberId>(i);
        switch (ReferenceMemberKind(i)) {
        case ReferenceKind::BOOLEAN: { bool v; d->get_bool_value(v, id); add(v); break; }
        case ReferenceKind::OCTET: { ft::octet v; d->get_byte_value(v, id); add(v); break; }
        case ReferenceKind::INT16: { std::int16_t v; d->get_int16_value(v, id); add(v); break; }
        case ReferenceKind::UINT16: { std::uint16_t v; d->get_uint16_value(v, id); add(v); break; }
        case ReferenceKind::INT32: { std::int32_t v; d->get_int32_value(v, id); add(v); break; }
        case ReferenceKind::UINT32: { std::uint32_t v; d->get_uint32_value(v, id); add(v); break; }
        // The 64-bit integers are converted to double explicitly, the same as the narrower kinds
        // are implicitly through `add`.
        case ReferenceKind::INT64: { std::int64_t v; d->get_int64_value(v, id); add(static_cast<double>(v)); break; }
        case ReferenceKind::UINT64: { std::uint64_t v; d->get_uint64_value(v, id); add(static_cast<double>(v)); break; }
        case ReferenceKind::FLOAT32: { float v; d->get_float32_value(v, id); add(v); break; }
        case ReferenceKind::FLOAT64: { double v; d->get_float64_value(v, id); add(v); break; }
        case ReferenceKind::STRING: { std::string v; d->get_string_value(v, id); text(v); break; }
        case ReferenceKind::ENUMERATION: { std::uint32_t v; d->get_enum_value(v, id); add(v); break; }
        case ReferenceKind::NESTED: {
            // The nested structure is borrowed through loan_value and handed back with
            // return_loaned_value before the next member is read; the three fields are fetched by
            // ids 0, 1 and 2 as FastReferenceType numbered them.
            ft::DynamicData* n = d->loan_value(id);
            std::int32_t a;
            std::string s;
            double v;
            n->get_int32_value(a, 0);
            n->get_string_value(s, 1);
            n->get_float64_value(v, 2);
            add(a);
            text(s);
            add(v);
            d->return_loaned_value(n);
            break;
        }
        }
    }
    // The sequence is loaned once; each element inside it is loaned and returned within its own
    // iteration, and the sequence itself is returned last, after all its elements are back.
    ft::DynamicData* items = d->loan_value(static_cast<ft::MemberId>(kReferenceMembers));
    const auto n = items->get_item_count();
    for (ft::MemberId i = 0; i < n; ++i) {
        ft::DynamicData* e = items->loan_value(i);
        std::int32_t id;
        double x, y;
        std::uint16_t flags;
        std::string tag;
        e->get_int32_value(id, 0);
        e->get_float64_value(x, 1);
        e->get_float64_value(y, 2);
        e->get_uint16_value(flags, 3);
        e->get_string_value(tag, 4);
        add(id);
        add(x);
        add(y);
        add(flags);
        text(tag);
        items->return_loaned_value(e);
    }
    d->return_loaned_value(items);
    return r.Digest();
}

}  // namespace

int main() {
    const auto type = ReferenceType();
    const std::vector<std::uint8_t> payload = ReferencePayload();

    // Ours.
    mw::DynamicData reused(type);
    // The digest of a fresh decode is the expected value that the Fast DDS reading is checked
    // against before any timing.
    const ReferenceDigest expected = ReadEveryValue(mw::FromCdrBuffer(type, payload));
    // Decoding once into `reused` before timing means the reused path starts from an
    // already-filled sample.
    mw::FromCdrBuffer(payload, reused);
    // Fast DDS 2.9, DynamicTypes v1.
    ft::DynamicType_ptr fastType = FastReferenceType();
    ft::DynamicPubSubType pubSub(fastType);
    // The payload is copied into a Fast DDS SerializedPayload_t of exactly its size, with `length`
    // set so deserialize sees all of it.
    eprosima::fastrtps::rtps::SerializedPayload_t serialized(static_cast<std::uint32_t>(payload.size()));
    std::memcpy(serialized.data, payload.data(), payload.size());
    serialized.length = static_cast<std::uint32_t>(payload.size());
    auto* factory = ft::DynamicDataFactory::get_instance();
    ft::DynamicData* fastReused = factory->create_data(fastType);
    // One deserialization is checked before timing; the timed paths below do not check the result.
    if (!pubSub.deserialize(&serialized, fastReused)) {
        std::fprintf(stderr, "Fast DDS could not deserialize the reference payload\n");
        return 1;
    }
    const ReferenceDigest fastDigest = FastReadEveryValue(fastReused);
    // Digests are compared on value count, sum and text bytes; any mismatch stops the program with
    // exit code 1 rather than timing readers that disagree.
    if (!(fastDigest == expected)) {
        std::fprintf(stderr, "the two readers disagree: %llu/%g/%llu values/sum/text bytes against %llu/%g/%llu\n",
                     static_cast<unsigned long long>(fastDigest.values), fastDigest.sum,
                     static_cast<unsigned long long>(fastDigest.textBytes), static_cast<unsigned long long>(expected.values),
                     expected.sum, static_cast<unsigned long long>(expected.textBytes));
        return 1;
    }
    // Five paths, in the order the figures are unpacked below: ours reused with reading, ours
    // fresh with reading, ours decode only, Fast DDS reused, Fast DDS fresh.
    const auto rates = SamplesPerSecond({
        [&] {
            mw::FromCdrBuffer(payload, reused);
            g_sink = g_sink + ReadEveryValue(reused).sum;
        },
        [&] { g_sink = g_sink + ReadEveryValue(mw::FromCdrBuffer(type, payload)).sum; },
        [&] { mw::FromCdrBuffer(payload, reused); },
        [&] {
            // Resetting `pos` makes each deserialize read the same bytes from the start again.
            serialized.pos = 0;
            pubSub.deserialize(&serialized, fastReused);
            g_sink = g_sink + FastReadEveryValue(fastReused).sum;
        },
        [&] {
            // The fresh Fast DDS path creates and deletes its DynamicData on every call, so that
            // cost falls inside the measured time, as the new sample does in our fresh path.
            ft::DynamicData* d = factory->create_data(fastType);
            serialized.pos = 0;
            pubSub.deserialize(&serialized, d);
            g_sink = g_sink + FastReadEveryValue(d).sum;
            factory->delete_data(d);
        },
    });
    const double oursReused = rates[0], oursFresh = rates[1], oursDecodeOnly = rates[2], fastDdsReused = rates[3],
                 fastDdsFresh = rates[4];
    // The reused Fast DDS sample is deleted only after all timing is done, since path 3 uses it.
    factory->delete_data(fastReused);

    std::printf("reference sample: %zu bytes, %llu values (50 members + sequence of %u structures)\n", payload.size(),
                static_cast<unsigned long long>(expected.values), kReferenceElements);
    std::printf("%-62s %12s\n", "path", "samples/s");
    std::printf("%-62s %12.0f\n", "ours: decode into a reused sample + read every value", oursReused);
    std::printf("%-62s %12.0f\n", "ours: decode into a new sample + read every value", oursFresh);
    std::printf("%-62s %12.0f\n", "ours: decode into a reused sample only", oursDecodeOnly);
    std::printf("%-62s %12.0f\n", "Fast DDS: deserialize into a reused DynamicData + read every value", fastDdsReused);
    std::printf("%-62s %12.1f\n", "Fast DDS: create_data + deserialize + read every value + delete", fastDdsFresh);
    // Each speed-up divides our rate by Fast DDS's for the matching path; for example 200000
    // against 20000 samples per second prints 10.0x.
    std::printf("speed-up, reused samples: %.1fx; new samples: %.0fx\n", oursReused / fastDdsReused, oursFresh / fastDdsFresh);
    return 0;
}
