// Round trips with Fast CDR 1.0 (the serializer of Fast DDS 2.x) for plain XCDR1 types, in both byte
// orders; Fast CDR writes wide characters in its 4-byte form.

#include <gtest/gtest.h>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "middleware/cdr/Cdr.h"
#include "middleware/xml/TypeLoader.h"

using namespace mw;
namespace fc = eprosima::fastcdr;

namespace {

// The parameter is true for little-endian, and it sets both our encoding and Fast CDR's byte
// order.
class FastCdr : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        LoadTypesFromFile(std::string(VT_FIXTURES_DIR) + "/traffic/types/fastdds-basic.xml", registry_);
    }
    Encoding Enc() const { return {CdrVersion::XCDR1, GetParam()}; }
    fc::Cdr::Endianness FastEndian() const { return GetParam() ? fc::Cdr::LITTLE_ENDIANNESS : fc::Cdr::BIG_ENDIANNESS; }
    // What Fast CDR serializes, encapsulation header first.
    template <class Write> std::vector<std::uint8_t> FastBytes(Write write) const {
        std::vector<char> storage(256);
        fc::FastBuffer buffer(storage.data(), storage.size());
        fc::Cdr cdr(buffer, FastEndian(), fc::Cdr::DDS_CDR);
        cdr.serialize_encapsulation();
        write(cdr);
        return {storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(cdr.getSerializedDataLength())};
    }
    TypeRegistry registry_;
};

TEST_P(FastCdr, ReadsWhatWeWrite) {
    DynamicData t(registry_.Find("Basic::Telemetry"));
    t.SetInt32("sensor_id", -1);
    t.SetString("name", "chiller-with-long-name!");
    t.SetFloat64("value", 6.02214076e+23);
    t.SetUInt32("count", 4294967295u);
    t.SetBoolean("ok", true);
    t.SetChar8("grade", '~');
    t.SetFloat32("ratio", -1024.5f);
    // ToCdrBuffer includes the encapsulation header, which read_encapsulation consumes before the
    // members are read. The members must be read in the type's member order.
    auto bytes = ToCdrBuffer(t, Enc());
    fc::FastBuffer buffer(reinterpret_cast<char*>(bytes.data()), bytes.size());
    fc::Cdr cdr(buffer, FastEndian(), fc::Cdr::DDS_CDR);
    cdr.read_encapsulation();
    std::int32_t id;
    std::string name;
    double value;
    std::uint32_t count;
    bool ok;
    char grade;
    float ratio;
    cdr >> id >> name >> value >> count >> ok >> grade >> ratio;
    EXPECT_EQ(id, -1);
    EXPECT_EQ(name, "chiller-with-long-name!");
    EXPECT_EQ(value, 6.02214076e+23);
    EXPECT_EQ(count, 4294967295u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(grade, '~');
    EXPECT_EQ(ratio, -1024.5f);
    // Our buffer may end with up to three padding bytes that Fast CDR does not consume.
    EXPECT_GE(cdr.getSerializedDataLength() + 3, bytes.size());  // all read but our padding

    DynamicData w(registry_.Find("Basic::WideText"));
    w.SetUInt16("id", 65535);
    w.SetChar16("initial", u'\u6771');
    w.SetWString("text", u"emoji \U0001F600 end");
    w.SetWString("code", u"12345678");
    CdrOptions fast;
    // The four-byte wide character form is required so that Fast CDR's wchar_t and wstring reads
    // line up with our bytes.
    fast.wcharSize = 4;
    bytes = ToCdrBuffer(w, Enc(), fast);
    fc::FastBuffer wbuffer(reinterpret_cast<char*>(bytes.data()), bytes.size());
    fc::Cdr wcdr(wbuffer, FastEndian(), fc::Cdr::DDS_CDR);
    wcdr.read_encapsulation();
    std::uint16_t wid;
    wchar_t initial;
    std::wstring text, code;
    wcdr >> wid >> initial >> text >> code;
    EXPECT_EQ(wid, 65535);
    EXPECT_EQ(initial, L'\u6771');
    EXPECT_EQ(text, L"emoji \U0001F600 end");
    EXPECT_EQ(code, L"12345678");
}

// A wide character beyond the basic plane does not fit one UTF-16 code unit: it becomes U+FFFD and the
// rest of the sample is kept (a wide string carries it as a surrogate pair).
TEST_P(FastCdr, WeReadWhatItWrites) {
    struct Row {
        std::uint16_t id;
        wchar_t initial;
        const wchar_t* text;
        const wchar_t* code;
        char16_t readInitial;
        const char16_t* readText;
        const char16_t* readCode;
    };
    // The first row stays in the basic plane and reads back unchanged. The second row's initial is
    // beyond it, so it reads as U+FFFD, while its text keeps the character as a surrogate pair.
    const Row rows[] = {{2, L'\u00e9', L"caf\u00e9 \u6771\u4eac", L"", u'\u00e9', u"caf\u00e9 \u6771\u4eac", u""},
                        {7, L'\U0001F600', L"a\U0001F600", L"k", u'\uFFFD', u"a\U0001F600", u"k"}};
    CdrOptions fast;
    fast.wcharSize = 4;
    for (const Row& row : rows) {
        const auto bytes = FastBytes([&](fc::Cdr& cdr) {
            cdr << row.id << row.initial << std::wstring(row.text) << std::wstring(row.code);
        });
        const DynamicData w = FromCdrBuffer(registry_.Find("Basic::WideText"), bytes, fast);
        EXPECT_EQ(w.GetUInt16("id"), row.id);
        EXPECT_EQ(w.GetChar16("initial"), row.readInitial);
        EXPECT_EQ(w.GetWString("text"), row.readText);
        EXPECT_EQ(w.GetWString("code"), row.readCode);
    }
}

// As a discriminator such a character is U+FFFD, which here selects the default case.
TEST_P(FastCdr, WideCharacterDiscriminatorBeyondTheBasicPlaneSelectsTheDefaultCase) {
    CdrOptions fast;
    fast.wcharSize = 4;
    const auto i32 = DynamicType::Primitive(TypeKind::INT32);
    // The union has a CHAR16 discriminator, a member "a" for the label 'A', and a default member
    // "other".
    const auto u = DynamicType::Union("ByWChar", DynamicType::Primitive(TypeKind::CHAR16),
                                      {{.name = "a", .type = i32, .labels = {'A'}},
                                       {.name = "other", .type = i32, .isDefaultLabel = true}});
    const auto holder = DynamicType::Structure("Holder", {{.name = "u", .type = u}});
    // The bytes are a four-byte wide discriminator followed by the int32 of the selected member.
    const auto bytes = FastBytes([](fc::Cdr& cdr) { cdr << L'\U0001F600' << std::int32_t{-5}; });
    DynamicData h = FromCdrBuffer(holder, bytes, fast);
    auto& value = h.Loan("u");
    EXPECT_EQ(value.Discriminator(), 0xFFFD);
    ASSERT_NE(value.SelectedMember(), nullptr);
    EXPECT_EQ(value.SelectedMember()->name, "other");
    EXPECT_EQ(value.GetInt32("other"), -5);
}

// The byte order becomes the test name suffix, LittleEndian or BigEndian.
INSTANTIATE_TEST_SUITE_P(ByteOrder, FastCdr, testing::Bool(),
                         [](const auto& p) { return p.param ? std::string("LittleEndian") : std::string("BigEndian"); });

}  // namespace
