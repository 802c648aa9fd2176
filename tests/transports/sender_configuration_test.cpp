/*
 * Checks the configuration tree handed to senders and the shared helpers that read tracking
 * records: translating names through a dictionary, picking a unique id, and reading the creation
 * time. The fixture captures log output, so each test also checks which message was logged and at
 * what level, using Find to get the captured records that carry a given text.
 */
#include <gtest/gtest.h>

#include "tests/testing/CaptureBackend.h"
#include "transports/CommonUtilities.h"
#include "transports/ITrackingItem.h"
#include "transports/SenderConfiguration.h"

using namespace Zentra::Analytics;
using Map = CCommonUtilities::Map;

class CommonUtilitiesTest : public Lodestar::Testing::LoggerTest {};

TEST(SenderConfiguration, HoldsValuesOrSectionsAndAnswersAbsentKeysEmpty) {
    auto dictionary = std::make_shared<SenderConfiguration>(IConfiguration::Values{{L"Category", L"ec"}});
    // A node built from sections has no values of its own. Lookups are case-sensitive: an absent
    // section comes back null and an absent value comes back empty.
    SenderConfiguration root(IConfiguration::Sections{{L"dictionary", dictionary}});
    EXPECT_EQ(root.GetSection(L"dictionary"), dictionary);
    EXPECT_EQ(root.GetSection(L"settings"), nullptr);
    EXPECT_TRUE(root.GetValues().empty());
    EXPECT_EQ(root.GetSections().size(), 1u);
    EXPECT_EQ(dictionary->GetValue(L"Category"), L"ec");
    EXPECT_EQ(dictionary->GetValue(L"category"), L"");
    EXPECT_TRUE(dictionary->GetSections().empty());

    // GetValues hands out a copy, so editing the copy leaves the record as it was built.
    SenderTracker record(Map{{L"a", L"1"}});
    auto copy = record.GetValues();
    copy[L"b"] = L"2";
    EXPECT_EQ(record.GetValues(), (Map{{L"a", L"1"}}));
}

TEST_F(CommonUtilitiesTest, TranslatesKnownNamesAndDropsTheRest) {
    // The output is emptied before translating, so the stale entry disappears. A name missing from
    // the dictionary, like Other, is dropped rather than passed through.
    Map output{{L"stale", L"x"}};
    CCommonUtilities::TranslateNameValuePairs({{L"Category", L"ec"}}, {{L"Category", L"x"}, {L"Other", L"y"}}, output);
    EXPECT_EQ(output, (Map{{L"ec", L"x"}}));

    // An empty dictionary still clears the output, and it logs at level 4.
    CCommonUtilities::TranslateNameValuePairs({}, {{L"Category", L"x"}}, output);
    EXPECT_TRUE(output.empty());
    const auto found = Find(L"No dictionary available to do the translation");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].level, 4u);
}

TEST_F(CommonUtilitiesTest, TheFirstPresentUniqueIdWinsEvenWhenEmpty) {
    // Keys are tried in the order Hit.UniqueID, UniqueId, UniqueIdentifier. The first key present
    // wins even when its value is empty. Matching is case-sensitive, so uniqueid alone counts as
    // absent and logs at level 2.
    EXPECT_EQ(CCommonUtilities::GetUniqueId({{L"UniqueId", L"a"}, {L"UniqueIdentifier", L"b"}}), L"a");
    EXPECT_EQ(CCommonUtilities::GetUniqueId({{L"Hit.UniqueID", L""}, {L"UniqueId", L"a"}}), L"");
    EXPECT_EQ(CCommonUtilities::GetUniqueId({{L"UniqueIdentifier", L"b"}}), L"b");
    EXPECT_TRUE(Find(L"Unable to retrieve the unique id").empty());
    EXPECT_EQ(CCommonUtilities::GetUniqueId({{L"uniqueid", L"a"}}), L"");
    ASSERT_EQ(Find(L"Unable to retrieve the unique id").size(), 1u);
    EXPECT_EQ(Find(L"Unable to retrieve the unique id")[0].level, 2u);
}

TEST_F(CommonUtilitiesTest, ReadsTheCreationTime) {
    struct Case {
        const wchar_t* text;
        std::int64_t seconds;
    };
    // Results count 100-nanosecond ticks from 1970-01-01 UTC: 2016-02-29 12:00:00 is 1456747200
    // seconds, times 10,000,000.
    const Case cases[] = {
        {L"2016-02-29 12:00:00Z", 1456747200},
        {L"2016-02-29 12:00:00", 1456747200},   // nothing after the seconds is checked
        {L"2016-2-9 1:00:00Z", 1454979600},     // field widths are maxima
        {L"2015-13-01 00:00:00Z", 1451606400},  // month 13 is January of the next year
        {L"1970-01-01 00:00:00Z", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCommonUtilities::GetRecordCreatedTime({{L"__record.created", c.text}}), c.seconds * 10000000)
            << testing::PrintToString(std::wstring(c.text));
    }
    // None of these inputs logs anything.
    EXPECT_TRUE(Records().empty());
}

TEST_F(CommonUtilitiesTest, FallsBackToTheCurrentTime) {
    const auto before = CCommonUtilities::Now();
    // A T between the date and the time does not parse. The unparsable and the absent cases both
    // fall back to Now, which uses the same ticks, so their results lie between the two samples.
    const auto unparsable = CCommonUtilities::GetRecordCreatedTime({{L"__record.created", L"2016-02-29T12:00:00Z"}});
    const auto absent = CCommonUtilities::GetRecordCreatedTime({});
    const auto after = CCommonUtilities::Now();
    EXPECT_GE(unparsable, before);
    EXPECT_LE(absent, after);
    EXPECT_GE(absent, before);
    // The two fallbacks log different texts at different levels: 4 when the text is unparsable, 2
    // when it is absent.
    ASSERT_EQ(Find(L"Could not parse __record.created. Using current time").size(), 1u);
    EXPECT_EQ(Find(L"Could not parse __record.created. Using current time")[0].level, 4u);
    ASSERT_EQ(Find(L"Could not find __record.created. Using current time").size(), 1u);
    EXPECT_EQ(Find(L"Could not find __record.created. Using current time")[0].level, 2u);
}
