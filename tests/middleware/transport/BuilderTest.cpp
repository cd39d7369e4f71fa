/*
 * Tests for CreateParticipantFromConfig, which builds a participant from a domain_participant
 * definition loaded into a QosProvider, together with its publishers, subscribers, writers,
 * readers and content-filtered topics. The first test builds both sides of an exchange from
 * ExchangeProvider's participant file, looks up the entities by their scoped names, and passes
 * samples between them. The second test loads small XML documents that each break one rule, and
 * compares the thrown message word for word.
 */
#include <gtest/gtest.h>

#include "TransportSupport.h"
#include "middleware/transport/builder/ParticipantBuilder.h"

namespace mw {
namespace {

using namespace test;

// Entities come up disabled while the factory says so, and start working once enabled.
TEST(ParticipantBuilder, BuildsBothSidesOfTheExchangeFromTheParticipantFile)
{
    const auto provider = ExchangeProvider();
    // SetFactoryAutoenable is called on the class, not on one participant, so it must be switched
    // back on before the test ends; otherwise participants created later in the process would also
    // start disabled.
    Participant::SetFactoryAutoenable(false);
    auto sender = CreateParticipantFromConfig(*provider, "Participants::Sender");
    auto receiver = CreateParticipantFromConfig(*provider, "Participants::Receiver");
    Participant::SetFactoryAutoenable(true);

    // The domain id 21 and the name "Sender" both come from the participant file, not from the
    // call.
    EXPECT_EQ(sender->DomainId(), 21);
    EXPECT_EQ(sender->Name(), "Sender");
    // Writers and readers are looked up as "<publisher or subscriber>::<entity>".
    auto writer = sender->LookupDataWriter("Pub::TrackWriter");
    auto all = receiver->LookupDataReader("Sub::TrackReader");
    auto fast = receiver->LookupDataReader("Sub::FastTracks");
    ASSERT_TRUE(writer && all && fast);
    // An unknown entity name gives a null pointer rather than an exception.
    EXPECT_EQ(receiver->LookupDataReader("Sub::Nothing"), nullptr);
    EXPECT_FALSE(sender->IsEnabled());
    EXPECT_FALSE(all->IsEnabled());

    // Sub::FastTracks reads through the content-filtered topic FastFilter, whose expression has
    // one parameter, %0, which the file sets to 10.
    ASSERT_TRUE(fast->GetTopicDescription()->IsContentFiltered());
    auto filtered = receiver->FindContentFilteredTopic("FastFilter");
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->Expression(), "speed > %0");
    EXPECT_EQ(filtered->Parameters(), std::vector<std::string>{"10"});
    EXPECT_EQ(fast->GetTopicDescription()->TypeName(), "Demo::Track");

    // Enabling each participant is enough to enable its writers and readers, as the two checks
    // below show.
    for (auto* p : {sender.get(), receiver.get()}) p->Enable();
    EXPECT_TRUE(all->IsEnabled());
    EXPECT_TRUE(writer->IsEnabled());
    const auto type = provider->GetType("types", "Demo::Track");
    // The three tracks have speeds 5, 15 and 25 (each id is its speed as an int). The unfiltered
    // reader gets all three; "speed > 10" passes only 15 and 25, so the first filtered sample has
    // speed 15.
    for (float speed : {5.0f, 15.0f, 25.0f}) writer->Write(Serialize(Track(type, static_cast<int>(speed), 5, speed, 2)));
    EXPECT_EQ(TakeAtLeast(*all, 3).size(), 3u);
    const auto selected = TakeAtLeast(*fast, 2);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(FromCdrBuffer(type, selected[0].data).GetFloat32("speed"), 15.0f);

    receiver->Close();
    EXPECT_EQ(receiver->LookupDataReader("Sub::TrackReader"), all);  // our handle keeps it...
    all.reset();
    fast.reset();
    EXPECT_EQ(receiver->LookupDataReader("Sub::TrackReader"), nullptr);  // ...and the participant no longer does
}

TEST(ParticipantBuilder, DefinitionsThatCannotBeBuiltGiveClearErrors)
{
    // The one struct T has only member 'a', so the last filter case fails on the unknown member
    // 'b'.
    const std::string types = R"(<types><struct name="T"><member name="a" type="int32"/></struct></types>)";
    struct Case {
        const char* name;
        std::string document;
        const char* participant;
        const char* message;
    };
    // Each case gives a document, the participant to build, and the full expected what() text;
    // most messages name the participant first and then the entity that failed.
    const std::vector<Case> cases = {
        {"unknown participant", "<dds><domain_participant_library name=\"L\"/></dds>", "L::P",
         "no domain_participant named 'L::P' in the loaded DDS XML files"},
        {"unknown domain", R"(<dds><domain_participant_library name="L"><domain_participant name="P" domain_ref="D::X"/></domain_participant_library></dds>)",
         "L::P", "domain_participant 'L::P': no domain 'D::X'"},
        {"undefined type",
         R"(<dds><domain_participant_library name="L"><domain_participant name="P"><register_type name="R" type_ref="Missing"/></domain_participant></domain_participant_library></dds>)",
         "L::P", "domain_participant 'L::P': register_type 'R': type 'Missing' is not defined in the loaded type files"},
        {"unknown topic",
         R"(<dds><domain_participant_library name="L"><domain_participant name="P"><publisher name="Pub"><data_writer name="W" topic_ref="Nope"/></publisher></domain_participant></domain_participant_library></dds>)",
         "L::P", "domain_participant 'L::P': data_writer 'W': no topic named 'Nope'"},
        {"filter kind",
         "<dds>" + types + R"(<domain_participant_library name="L"><domain_participant name="P"><register_type name="T"/><topic name="Top" register_type_ref="T"/>
            <subscriber name="S"><data_reader name="R" topic_ref="Top"><content_filter name="F" kind="builtin.regex"><expression>a</expression></content_filter></data_reader></subscriber>
          </domain_participant></domain_participant_library></dds>)",
         "L::P", "domain_participant 'L::P': data_reader 'R': content filter kind 'builtin.regex' is not supported (builtin.sql is)"},
        {"filter expression",
         "<dds>" + types + R"(<domain_participant_library name="L"><domain_participant name="P"><register_type name="T"/><topic name="Top" register_type_ref="T"/>
            <subscriber name="S"><data_reader name="R" topic_ref="Top"><content_filter name="F" kind="builtin.sql"><expression>b &gt; 1</expression></content_filter></data_reader></subscriber>
          </domain_participant></domain_participant_library></dds>)",
         "L::P", "invalid filter expression \"b > 1\": unknown member 'b' at position 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QosProvider provider;
        ProfilePolicy policy;
        policy.stringProfiles = {c.document};
        provider.SetPolicy(policy);
        try {
            // Building is expected to throw; reaching the next line means the definition was
            // wrongly accepted.
            CreateParticipantFromConfig(provider, c.participant, 41);
            ADD_FAILURE() << "built";
        } catch (const std::exception& e) {
            // EXPECT_STREQ compares the whole message, so any wording change in the builder's
            // errors must be copied here.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A provider that was never given a policy has nothing loaded; building from it fails with a
    // TransportError whose text differs from the "no domain_participant" message of the first
    // case.
    QosProvider empty;
    try {
        CreateParticipantFromConfig(empty, "L::P");
        ADD_FAILURE() << "built";
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "cannot access extensions(): null reference");
    }
}

}  // namespace
}  // namespace mw
