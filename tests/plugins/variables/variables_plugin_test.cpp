// The variable store and the "queue" plugin, called through Execute as the script calls them.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/variables/ScriptVariableQueue.h"
#include "plugins/variables/ScriptVariableStore.h"
#include "tests/testing/CaptureBackend.h"

using Zentra::Analytics::CScriptVariableQueue;
using Zentra::Analytics::CScriptVariableStore;
using namespace Zentra::Script;

namespace {

using Args = std::vector<ScriptVariable>;

// Sends the vector's size as the argument count and a null array when the vector is empty, so a
// call with no arguments reaches the handlers the same way a zero-count Execute does.
bool Call(IScriptableObject& object, const wchar_t* name, ScriptVariable& result, const Args& args = {}) {
    return object.Execute(name, result, static_cast<std::uint32_t>(args.size()), args.empty() ? nullptr : args.data());
}

// Calls a method that must succeed and returns its result.
ScriptVariable Ok(IScriptableObject& object, const wchar_t* name, const Args& args = {}) {
    // A default-constructed result is Empty until Execute fills it; on failure the EXPECT records
    // the error but the result is still returned, so the caller's own checks run on it.
    ScriptVariable result;
    EXPECT_TRUE(Call(object, name, result, args)) << "call failed";
    return result;
}

// Copying an Empty value writes a level-2 "unknown kind" record from ScriptVariable itself; the
// tests look only at the records of the file under test.
class ContainerTest : public Lodestar::Testing::LoggerTest {
protected:
    // Keeps copies of the records whose file field matches, in capture order, so a test can read
    // records[0] as the first one that file wrote.
    std::vector<Lodestar::Testing::LogRecord> RecordsOf(const char* file) {
        std::vector<Lodestar::Testing::LogRecord> out;
        for (auto& r : Records())
            if (r.file == file) out.push_back(r);
        return out;
    }
};

// Each test gets a fresh store, so no name set in one test is visible in another.
class ScriptVariableStoreTest : public ContainerTest {
protected:
    CScriptVariableStore store_;
};

// One name can hold values of different kinds in turn: each Set replaces both the value and its
// kind, and Get hands back whatever was stored last.
TEST_F(ScriptVariableStoreTest, SetThenGetReturnsTheLatestValueOfEveryKind) {
    Ok(store_, L"Set", {L"a", 1});
    ScriptVariable value = Ok(store_, L"Get", {L"a"});
    ASSERT_EQ(value.kind, Int);
    EXPECT_EQ(value.intVal, 1);

    Ok(store_, L"Set", {L"a", L"x"});  // replaces the Int
    value = Ok(store_, L"Get", {L"a"});
    ASSERT_EQ(value.kind, String);
    EXPECT_EQ(value.Text(), L"x");

    // The queue only serves as some scriptable object to store; what matters is that Get gives
    // back the same shared pointer.
    auto object = std::make_shared<CScriptVariableQueue>();
    Ok(store_, L"Set", {L"obj", ScriptVariable(object)});
    Ok(store_, L"Set", {L"flag", false});
    EXPECT_EQ(Ok(store_, L"Get", {L"obj"}).objectVal, object);  // shared, not copied
    value = Ok(store_, L"Get", {L"flag"});
    EXPECT_EQ(value.kind, Bool);
    EXPECT_FALSE(value.boolVal);
    // All records, not only the store's: no value here is Empty and every lookup finds its name,
    // so nothing at all is logged.
    EXPECT_TRUE(Records().empty());
}

TEST_F(ScriptVariableStoreTest, StoredStringsAreIndependentCopies) {
    {
        ScriptVariable text(L"kept");
        // The C++ Set is given a named local that is destroyed at the end of the block, so the Get
        // below can only succeed if the store kept a value of its own.
        store_.Set(L"s", text);
    }  // the caller's value is gone
    auto first = store_.Get(L"s");
    ASSERT_TRUE(first);
    *first = ScriptVariable(L"changed");  // changing a returned copy leaves the store alone
    // A second Get still shows the original text after the first returned value was overwritten.
    EXPECT_EQ(store_.Get(L"s")->Text(), L"kept");
}

TEST_F(ScriptVariableStoreTest, AbsentNameIsEmptyAndWarns) {
    Ok(store_, L"Set", {L"a", 1});
    ScriptVariable result(7);                           // cleared even though nothing is found
    EXPECT_TRUE(Call(store_, L"Get", result, {L"A"}));  // names are case-sensitive
    EXPECT_EQ(result.kind, Empty);
    // The C++ Get marks an absent name with a null pointer rather than an Empty value, and it logs
    // the miss too, which is why two warnings are expected below.
    EXPECT_EQ(store_.Get(L"missing"), nullptr);

    // One warning comes from the scripted lookup of "A" and one from the lookup of "missing", in
    // that order.
    const auto found = Find(L"Unable to find requested variable ");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text, L"Unable to find requested variable A");
    // Level 2, lower than the level 4 given to rejected arguments further down.
    EXPECT_EQ(found[0].level, 2u);
    EXPECT_EQ(found[0].file, "ScriptVariableStore");
    // The recorded function is the C++ Get, so the scripted Get does its lookup through it.
    EXPECT_EQ(found[0].function, "Zentra::Analytics::CScriptVariableStore::Get");
}

TEST_F(ScriptVariableStoreTest, SetWithOnlyANameStoresEmpty) {
    Ok(store_, L"Set", {L"a", 5});
    // With no value argument the name is kept, and the earlier 5 is replaced by Empty instead of
    // being removed.
    Ok(store_, L"Set", {L"a"});
    const auto stored = store_.Get(L"a");
    ASSERT_TRUE(stored);  // present, holding Empty
    EXPECT_EQ(stored->kind, Empty);
    // An Empty value is copied here, which may log from ScriptVariable, so only the store's own
    // records are counted.
    EXPECT_TRUE(RecordsOf("ScriptVariableStore").empty());
}

TEST_F(ScriptVariableStoreTest, WrongArgumentsFailTheCall) {
    struct Case {
        const wchar_t* method;
        Args args;
        const char* function;
    };
    // Get fails with no argument or with a number; Set fails with no argument, or when its first
    // argument is a number or Empty, even though a second argument is present.
    const Case cases[] = {
        {L"Get", {}, "Zentra::Analytics::CScriptVariableStore::HandleJScriptFunc_Get"},
        {L"Get", {1}, "Zentra::Analytics::CScriptVariableStore::HandleJScriptFunc_Get"},
        {L"Set", {}, "Zentra::Analytics::CScriptVariableStore::HandleJScriptFunc_Set"},
        {L"Set", {1, 2}, "Zentra::Analytics::CScriptVariableStore::HandleJScriptFunc_Set"},
        {L"Set", {ScriptVariable(), 2}, "Zentra::Analytics::CScriptVariableStore::HandleJScriptFunc_Set"},
    };
    for (const Case& c : cases) {
        // Cleared for every case, so records[0] belongs to that case alone.
        ClearRecords();
        ScriptVariable result;
        // The handler name and the argument count are streamed so that a failing case can be
        // identified.
        EXPECT_FALSE(Call(store_, c.method, result, c.args)) << c.function << " " << c.args.size();
        // Filtered by file because the Empty case copies an Empty value, which may add a record
        // from ScriptVariable.
        const auto records = RecordsOf("ScriptVariableStore");
        ASSERT_EQ(records.size(), 1u) << c.function;
        EXPECT_EQ(records[0].text, L"Invalid parameters");
        EXPECT_EQ(records[0].level, 4u);
        EXPECT_EQ(records[0].file, "ScriptVariableStore");
        // The rejection is logged by the HandleJScriptFunc handler, so a bad call is stopped
        // before the C++ Get or Set runs.
        EXPECT_EQ(records[0].function, c.function);
    }
    EXPECT_EQ(store_.Get(L"x"), nullptr);  // nothing was stored by the failed calls
}

TEST_F(ScriptVariableStoreTest, UnknownOrNullMethodNameFails) {
    ScriptVariable result;
    // Method names are matched case-sensitively, so "get" does not reach Get.
    EXPECT_FALSE(Call(store_, L"get", result, {L"a"}));
    // A null method name is answered with false.
    EXPECT_FALSE(Call(store_, nullptr, result));
    EXPECT_FALSE(Call(store_, L"GetName", result));  // not a plugin
}

class ScriptVariableQueueTest : public ContainerTest {
protected:
    // A fresh queue for each test.
    CScriptVariableQueue queue_;
};

TEST_F(ScriptVariableQueueTest, NameAndVersion) {
    // Both answers are read as text; the version is the text "1".
    EXPECT_EQ(Ok(queue_, L"GetName").Text(), L"ScriptVariable Queue Plugin");
    EXPECT_EQ(Ok(queue_, L"GetVersion").Text(), L"1");
}

TEST_F(ScriptVariableQueueTest, FirstInFirstOut) {
    EXPECT_TRUE(Ok(queue_, L"IsEmpty").boolVal);
    // Push answers with a Bool true when the value is queued, not with the value itself.
    EXPECT_TRUE(Ok(queue_, L"Push", {1}).boolVal);
    EXPECT_TRUE(Ok(queue_, L"Push", {L"x"}).boolVal);

    // Size is checked to be an Int and IsEmpty to be a Bool, not only for their values, because
    // those are the kinds a script receives.
    const ScriptVariable size = Ok(queue_, L"Size");
    ASSERT_EQ(size.kind, Int);
    EXPECT_EQ(size.intVal, 2);
    const ScriptVariable empty = Ok(queue_, L"IsEmpty");
    ASSERT_EQ(empty.kind, Bool);
    EXPECT_FALSE(empty.boolVal);

    // Front is the first value pushed (1) and Back the last ("x"); each keeps the kind it was
    // pushed with.
    const ScriptVariable front = Ok(queue_, L"Front");
    ASSERT_EQ(front.kind, Int);
    EXPECT_EQ(front.intVal, 1);
    const ScriptVariable back = Ok(queue_, L"Back");
    ASSERT_EQ(back.kind, String);
    EXPECT_EQ(back.Text(), L"x");
    EXPECT_EQ(Ok(queue_, L"Size").intVal, 2);  // Front and Back do not remove

    // Pop answers only whether something was removed, not the removed value; afterwards Front
    // moves on to "x".
    const ScriptVariable popped = Ok(queue_, L"Pop");
    ASSERT_EQ(popped.kind, Bool);
    EXPECT_TRUE(popped.boolVal);
    EXPECT_EQ(Ok(queue_, L"Front").Text(), L"x");
    EXPECT_TRUE(Ok(queue_, L"Pop").boolVal);
    // The C++ IsEmpty agrees with the scripted view after both pops.
    EXPECT_TRUE(queue_.IsEmpty());
    // Nothing is logged at all, because no Empty value was pushed or returned.
    EXPECT_TRUE(Records().empty());
}

TEST_F(ScriptVariableQueueTest, EmptyQueue) {
    // Popping an empty queue is not an error: the call succeeds and answers false.
    const ScriptVariable popped = Ok(queue_, L"Pop");
    ASSERT_EQ(popped.kind, Bool);
    EXPECT_FALSE(popped.boolVal);
    // The result starts as an Int, so the Empty check below shows that Front overwrote it.
    ScriptVariable result(3);
    EXPECT_TRUE(Call(queue_, L"Front", result));
    EXPECT_EQ(result.kind, Empty);
    result = ScriptVariable(3);
    EXPECT_TRUE(Call(queue_, L"Back", result));
    EXPECT_EQ(result.kind, Empty);
    // The C++ Front and Back give null on an empty queue, where the scripted calls give Empty.
    EXPECT_EQ(queue_.Front(), nullptr);
    EXPECT_EQ(queue_.Back(), nullptr);
    EXPECT_EQ(Ok(queue_, L"Size").intVal, 0);
}

TEST_F(ScriptVariableQueueTest, PushOfEmptyIsRefusedButTheCallSucceeds) {
    // The call itself succeeds and answers false; the Empty value is not queued.
    const ScriptVariable pushed = Ok(queue_, L"Push", {ScriptVariable()});
    ASSERT_EQ(pushed.kind, Bool);
    EXPECT_FALSE(pushed.boolVal);
    EXPECT_TRUE(queue_.IsEmpty());
    // Only the plugin's own records are counted, because passing the Empty argument may log from
    // ScriptVariable.
    const auto records = RecordsOf("ScriptVariableQueuePlugin");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"Tried to push an empty element. Going to ignore element");
    // Level 4, as for the argument-count errors, even though this call succeeds.
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].file, "ScriptVariableQueuePlugin");
    EXPECT_EQ(records[0].function, "Zentra::Analytics::CScriptVariableQueue::Push");
}

TEST_F(ScriptVariableQueueTest, PushedValuesAreCopies) {
    // A store serves here as some object value to push.
    auto object = std::make_shared<CScriptVariableStore>();
    {
        ScriptVariable text(L"t");
        // The pushed local is destroyed before Front is read, so the queue must hold a value of
        // its own.
        queue_.Push(text);
    }
    // An object value keeps the same shared pointer, which the Back check compares.
    queue_.Push(ScriptVariable(object));
    EXPECT_EQ(queue_.Front()->Text(), L"t");
    EXPECT_EQ(queue_.Back()->objectVal, object);
}

TEST_F(ScriptVariableQueueTest, WrongArgumentCountFailsTheCall) {
    // The count and the array are given separately so they can disagree: a count of 1 with no
    // array reaches the null-list check.
    struct Case {
        const wchar_t* method;
        std::uint32_t argc;
        bool withArray;
        const wchar_t* text;
        const char* function;
    };
    // Push needs one argument and a non-null array; IsEmpty, Size, Front, Back and Pop are refused
    // when given any argument.
    const Case cases[] = {
        {L"Push", 0, false, L"Incorrect number of parameters: 0",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Push"},
        {L"Push", 2, true, L"Incorrect number of parameters: 2",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Push"},
        {L"Push", 1, false, L"parameterList is NULL",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Push"},
        {L"IsEmpty", 1, true, L"Incorrect number of parameters: 1",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_IsEmpty"},
        {L"Size", 2, true, L"Incorrect number of parameters: 2",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Size"},
        {L"Front", 1, true, L"Incorrect number of parameters: 1",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Front"},
        {L"Back", 1, true, L"Incorrect number of parameters: 1",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Back"},
        {L"Pop", 1, true, L"Incorrect number of parameters: 1",
         "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Pop"},
    };
    // One value is queued first, so a stray Push or Pop in any failing case would change the Size
    // checked at the end.
    queue_.Push(ScriptVariable(1));
    // Two Int values for the cases that pass an array; a count of 1 reads only the first.
    const ScriptVariable args[] = {ScriptVariable(5), ScriptVariable(6)};
    for (const Case& c : cases) {
        ClearRecords();
        ScriptVariable result;
        // Execute is called directly instead of Call, so that counts not matching an array can be
        // sent.
        EXPECT_FALSE(queue_.Execute(c.method, result, c.argc, c.withArray ? args : nullptr)) << c.function;
        // All records are counted: no Empty value is copied here, so each case must log exactly
        // its one error.
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u) << c.function;
        EXPECT_EQ(records[0].text, c.text);
        EXPECT_EQ(records[0].level, 4u);
        EXPECT_EQ(records[0].file, "ScriptVariableQueuePlugin");
        EXPECT_EQ(records[0].function, c.function);
    }
    EXPECT_EQ(queue_.Size(), 1u);  // no failed call pushed or popped
}

}  // namespace
