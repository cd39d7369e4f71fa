/*
 * Checks a flat field map's keys against a dynamic type before any JSON document is built, and
 * refuses a collection whose given indexes leave a gap. CheckFieldMapIndexes feeds every key to
 * one IndexCheck. The check parses each key into steps and walks the type alongside them,
 * recording each index under the path of the sequence, array or array row it addresses, together
 * with that collection's limit. RefuseGaps runs only after every key is recorded, so a gap is
 * judged against the whole map and not key by key.
 */
#include "active/injection/FieldMapIndexes.h"

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "middleware/data/DynamicData.h"

namespace injection {

namespace {

constexpr std::string_view kRoot = "SampleData";

// One step of a field path: a member name, or an index in square brackets.
struct Step {
    std::string_view name;
    std::optional<std::uint64_t> index;
};

// An index as the JSON unflatten reads one: digits without a leading zero. Anything else makes an
// object member of that name, which allocates nothing.
std::optional<std::uint64_t> IndexOf(std::string_view text) {
    // The 18-digit cap keeps the value below 10^18, so the loop cannot overflow 64 bits. "0" is
    // index 0, while "007", "" and "1a" are no index.
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The steps after "SampleData"; nullopt for a path of another form.
std::optional<std::vector<Step>> StepsOf(std::string_view path) {
    // "SampleData" alone yields no steps. "SampleDataX" fails at the 'X' below.
    if (path.substr(0, kRoot.size()) != kRoot) return std::nullopt;
    std::vector<Step> steps;
    std::size_t at = kRoot.size();
    while (at < path.size()) {
        if (path[at] == '.') {
            // A name runs to the next '.' or '[' or to the end, so "SampleData.a[3].b" gives the
            // steps a, [3] and b.
            const std::size_t found = path.find_first_of(".[", at + 1);
            const std::size_t end = found == std::string_view::npos ? path.size() : found;
            steps.push_back(Step{path.substr(at + 1, end - at - 1), {}});
            at = end;
        } else if (path[at] == '[') {
            const std::size_t end = path.find(']', at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            const auto index = IndexOf(path.substr(at + 1, end - at - 1));
            // One bad index discards the whole key, not only that step.
            if (!index) return std::nullopt;
            steps.push_back(Step{{}, index});
            at = end + 1;
        } else {
            return std::nullopt;
        }
    }
    return steps;
}

// Every bit is set. Indexes are capped at 18 digits, so none reaches this and an unbounded
// sequence never fails the bound test in RefuseGaps.
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

std::string Indexed(const std::string& path, std::uint64_t index) {
    return path + "[" + std::to_string(index) + "]";
}

class IndexCheck {
public:
    explicit IndexCheck(const mw::DynamicType& root) : root_(root) {}

    // Stops at the first step the type cannot take. Indexes recorded before that stop stay
    // recorded. path names the collection that each index belongs to.
    void Key(std::string_view key) {
        const auto steps = StepsOf(key);
        if (!steps) return;
        const mw::DynamicType* type = &root_;
        std::string path(kRoot);
        for (std::size_t i = 0; i < steps->size();) {
            type = mw::ResolveType(type);
            const Step& step = (*steps)[i];
            if (!step.index) {
                if (type->Kind() != mw::TypeKind::STRUCTURE && type->Kind() != mw::TypeKind::UNION) return;
                const mw::MemberDescriptor* member = type->FindMember(step.name);
                if (member == nullptr) return;
                path += ".";
                path += step.name;
                type = member->type.get();
                ++i;
            } else if (type->Kind() == mw::TypeKind::SEQUENCE) {
                const std::uint64_t limit = type->IsUnbounded() ? kNoLimit : type->Bound();
                Given(path, *step.index, limit, "the maximum size " + std::to_string(limit) + " of sequence");
                path = Indexed(path, *step.index);
                type = type->ElementType().get();
                ++i;
            } else if (type->Kind() == mw::TypeKind::ARRAY) {
                i = ArrayIndexes(*type, *steps, i, path);
                type = type->ElementType().get();
            } else {
                return;
            }
        }
    }

    // A collection whose highest index is not below the number of its indexes misses an element.
    void RefuseGaps() const {
        // A set of distinct indexes whose highest is below its size is exactly 0..size-1. {0,1,2}
        // passes, while {0,2} has highest 2, which is not below 2. Paths are visited in map order,
        // so the first failing path in that order is reported.
        for (const auto& [path, collection] : given_) {
            const std::uint64_t highest = *collection.indexes.rbegin();
            if (highest < collection.indexes.size()) continue;
            if (highest >= collection.limit)
                throw std::runtime_error("Field '" + Indexed(path, highest) + "' is beyond " + collection.limitText +
                                         " '" + collection.owner + "'");
            // This is the first index the sorted set lacks: 1 for {0,2}, and 0 for {3}.
            std::uint64_t missing = 0;
            for (const auto index : collection.indexes) {
                if (index != missing) break;
                ++missing;
            }
            throw std::runtime_error("Value of field '" + Indexed(path, missing) + " cannot be null");
        }
    }

private:
    // An array is addressed by one row-major index, or by one index per dimension (rows).
    std::size_t ArrayIndexes(const mw::DynamicType& array, const std::vector<Step>& steps, std::size_t i,
                             std::string& path) {
        const auto& dimensions = array.Dimensions();
        std::size_t count = 0;
        while (i + count < steps.size() && steps[i + count].index) ++count;
        const std::string arrayPath = path;
        // With one dimension, or fewer index steps than dimensions, the first index alone is
        // row-major over all elements: with dimensions {2,3}, "a[4]" is checked against 6.
        // Otherwise "a[1][2]" records 1 under "a" with limit 2 and records 2 under "a[1]" with
        // limit 3, both owned by "a".
        if (dimensions.size() == 1 || count < dimensions.size()) {
            const std::uint64_t index = *steps[i].index;
            Given(path, index, array.TotalElementCount(),
                  "the " + std::to_string(array.TotalElementCount()) + " elements of array");
            path = Indexed(path, index);
            return i + 1;
        }
        for (std::size_t d = 0; d < dimensions.size(); ++d) {
            const std::uint64_t index = *steps[i + d].index;
            Given(path, index, dimensions[d],
                  "the size " + std::to_string(dimensions[d]) + " of dimension " + std::to_string(d + 1) + " of array",
                  arrayPath);
            path = Indexed(path, index);
        }
        return i + dimensions.size();
    }

    void Given(const std::string& collectionPath, std::uint64_t index, std::uint64_t limit, std::string limitText,
               const std::string& owner = {}) {
        // The collection is created on first use. Each call adds its index and overwrites limit,
        // text and owner.
        Collection& collection = given_[collectionPath];
        collection.indexes.insert(index);
        collection.limit = limit;
        collection.limitText = std::move(limitText);
        collection.owner = owner.empty() ? collectionPath : owner;
    }

    // What the map gives of one collection (a sequence, an array, or one row of an array).
    struct Collection {
        std::set<std::uint64_t> indexes;
        std::uint64_t limit = 0;
        std::string limitText;
        std::string owner;  // the member's path
    };

    // This is held by reference, so the type must outlive the check.
    const mw::DynamicType& root_;
    std::map<std::string, Collection> given_;
};

}  // namespace

// Only the keys are read. The values are never looked at.
void CheckFieldMapIndexes(const std::map<std::string, std::string>& fields, const mw::DynamicType& type) {
    IndexCheck check(type);
    for (const auto& [key, value] : fields) check.Key(key);
    check.RefuseGaps();
}

}  // namespace injection
