// The component as the platform sees it: entry points, the three
// interfaces, the name tables, the property and the host strings.
#include <gtest/gtest.h>

#include "support/TestHost.h"

using qortest::IsBool;
using qortest::TestHost;
using qortest::U8;

namespace {

// One row of the expected method table. The number is both what FindMethod must return and what
// the calls by number are made with.
struct MethodRow {
    long number;
    const char16_t* english;
    const char16_t* russian;
    long params;
};

// Rows run from 0 to 20 without a gap. A new method needs a row here, a new count in
// EveryMethodByBothNames, and a higher number wherever 21 stands for the first one past the table.
const MethodRow kMethods[] = {
    {0, u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", 0},
    {1, u"GetDescription", u"ПолучитьОписание", 1},
    {2, u"GetLastError", u"ПолучитьОшибку", 1},
    {3, u"GetParameters", u"ПолучитьПараметры", 1},
    {4, u"SetParameter", u"УстановитьПараметр", 2},
    {5, u"Open", u"Подключить", 1},
    {6, u"Close", u"Отключить", 1},
    {7, u"DeviceTest", u"ТестУстройства", 2},
    {8, u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1},
    {9, u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1},
    {10, u"UploadGoods", u"ВыгрузитьТовары", 3},
    {11, u"ClearGoods", u"ОчиститьТовары", 1},
    {12, u"VersionFirmware", u"ВерсияПрошивки", 2},
    {13, u"Status", u"Статус", 2},
    {14, u"UploadGoodsTable", u"ВыгрузитьТаблицуТоваров", 2},
    {15, u"ProductDelete", u"УдалитьТовар", 3},
    {16, u"SetupGet", u"НастройкаПолучить", 3},
    {17, u"SetupGetAll", u"НастройкиПолучитьВсе", 2},
    {18, u"ExecuteXML", u"ВыполнитьXML", 3},
    {19, u"RttBegin", u"ТранзакцииСохранить", 2},
    {20, u"RttEnd", u"ТранзакцииЗавершить", 1},
};

class Component : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use c without checking
    // it for null.
    void SetUp() override
    {
        ASSERT_TRUE(host.Loaded()) << host.LoadError();
        ASSERT_TRUE(host.Start());
        c = host.Component();
    }

    // A name string from the component: in host memory, sized exactly.
    std::u16string Name(const WCHAR_T* name)
    {
        // ASSERT_NE cannot be used in a function that returns a value, and EXPECT_NE goes on after
        // a failure. The separate null check keeps the string constructor from reading a null
        // pointer.
        EXPECT_NE(name, nullptr);
        if (!name)
            return std::u16string();
        std::u16string text(name);
        // Two bytes per UTF-16 unit, the terminator included: "Open" has to sit in a block of (4 +
        // 1) * 2 = 10 bytes.
        EXPECT_EQ(host.Memory().BlockSize(name), (text.size() + 1) * 2);
        return text;
    }

    TestHost host;
    // Taken from the host in SetUp and only borrowed: no test of this fixture passes it to
    // destroyObject.
    IComponentBase* c = nullptr;
};

} // namespace

TEST(ComponentExports, EntryPointsAndObjectLifetime)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    // The answer is level 1 although level 3 is offered, so it is not an echo of the argument.
    EXPECT_EQ(host.setPlatformCapabilities(eAppCapabilities3), eAppCapabilities1);
    EXPECT_EQ(std::u16string(host.getClassNames()), u"Qor_ScaleMk");

    // Every request makes a new component, whatever the name.
    IComponentBase* first = nullptr;
    // Nonzero means that an object was made, zero that it was not.
    EXPECT_NE(host.getClassObject(u"AnyName", &first), 0);
    ASSERT_NE(first, nullptr);
    // A copy of the pointer, so that the refused request below can be checked against first and
    // first stays available for destroyObject.
    IComponentBase* held = first;
    EXPECT_EQ(host.getClassObject(u"Qor_ScaleMk", &held), 0) << "the pointer already holds an object";
    EXPECT_EQ(held, first);
    IComponentBase* second = nullptr;
    EXPECT_NE(host.getClassObject(u"Qor_ScaleMk", &second), 0);
    EXPECT_NE(second, first);

    // destroyObject takes the address of the pointer and sets it to null. That is why the same
    // variable gives -1 the second time instead of a second release.
    EXPECT_EQ(host.destroyObject(&first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(host.destroyObject(&first), -1);
    EXPECT_EQ(host.destroyObject(nullptr), -1);
    EXPECT_EQ(host.destroyObject(&second), 0);
}

TEST(ComponentExports, InitRegistersTheProfileAndNeedsAConnection)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    IComponentBase* c = nullptr;
    ASSERT_NE(host.getClassObject(u"Qor_ScaleMk", &c), 0);
    EXPECT_FALSE(c->Init(nullptr));
    // Init takes an untyped pointer. The cast picks the base class first, because the address of a
    // base may differ from that of the whole object. The earlier call with null does not spoil the
    // component for this one.
    EXPECT_TRUE(c->Init(static_cast<IAddInDefBase*>(&host.Connection())));
    ASSERT_EQ(host.Connection().profiles.size(), 1u);
    EXPECT_EQ(host.Connection().profiles[0], u"Qor_ScaleMk");
    EXPECT_EQ(host.Connection().otherCalls, 0);
    // The same number that the GetInterfaceRevision method returns to the host.
    EXPECT_EQ(c->GetInfo(), 3003);

    // Without a memory manager no name reaches the host.
    WCHAR_T* extension = nullptr;
    // With no memory manager the answer is false. This differs from a manager that refuses the
    // allocation, where the answer is true and the pointer stays null.
    EXPECT_FALSE(c->RegisterExtensionAs(&extension));
    EXPECT_EQ(c->GetMethodName(5, 0), nullptr);
    EXPECT_EQ(c->GetPropName(0, 0), nullptr);
    EXPECT_FALSE(c->setMemManager(nullptr));
    EXPECT_TRUE(c->setMemManager(static_cast<IMemoryManager*>(&host.Memory())));
    c->Done();
    EXPECT_EQ(host.destroyObject(&c), 0);
}

TEST_F(Component, RegisterExtensionAsHandsOverTheName)
{
    WCHAR_T* extension = nullptr;
    EXPECT_TRUE(c->RegisterExtensionAs(&extension));
    EXPECT_EQ(Name(extension), u"Qor_ScaleMk");

    // A refused allocation still answers true and hands over nothing.
    host.Memory().Refuse(true);
    WCHAR_T* none = nullptr;
    EXPECT_TRUE(c->RegisterExtensionAs(&none));
    EXPECT_EQ(none, nullptr);
    // Method 5 exists, so the null comes from the refused allocation and not from the number.
    EXPECT_EQ(c->GetMethodName(5, 0), nullptr);
}

TEST_F(Component, EveryMethodByBothNames)
{
    EXPECT_EQ(c->GetNMethods(), 21);
    for (const MethodRow& row : kMethods) {
        SCOPED_TRACE(U8(row.english));
        EXPECT_EQ(c->FindMethod(row.english), row.number);
        EXPECT_EQ(c->FindMethod(row.russian), row.number);
        // The second argument picks the language: 0 is English, 1 is Russian.
        EXPECT_EQ(Name(c->GetMethodName(row.number, 0)), row.english);
        EXPECT_EQ(Name(c->GetMethodName(row.number, 1)), row.russian);
        EXPECT_EQ(c->GetNParams(row.number), row.params);
        EXPECT_TRUE(c->HasRetVal(row.number));
        // Every method is a function, so a call as a procedure is refused even for a valid number.
        EXPECT_FALSE(c->CallAsProc(row.number, nullptr, 0));
        // Starts as a number, so that finding it empty afterwards proves the component wrote to
        // it. Index 1 is accepted even for methods with fewer than two parameters.
        tVariant def = TestHost::Num(7);
        EXPECT_TRUE(c->GetParamDefValue(row.number, 1, &def));
        EXPECT_EQ(def.vt, VTYPE_EMPTY);
    }
}

TEST_F(Component, NamesAreExactAndNumbersBounded)
{
    // Letter case counts, in both alphabets; so do length and prefixes.
    for (const char16_t* name : {u"open", u"OPEN", u"подключить", u"Ope", u"Open ", u"", u"Тест"})
        EXPECT_EQ(c->FindMethod(name), -1) << U8(name);
    EXPECT_EQ(c->FindMethod(nullptr), -1);

    EXPECT_EQ(c->GetMethodName(21, 0), nullptr);
    EXPECT_EQ(c->GetMethodName(-1, 0), nullptr);
    EXPECT_EQ(c->GetMethodName(5, 2), nullptr);
    // Zero is also the true count of GetInterfaceRevision, so this answer alone does not tell that
    // a method is missing.
    EXPECT_EQ(c->GetNParams(21), 0);
    EXPECT_EQ(c->GetNParams(-1), 0);
    EXPECT_FALSE(c->HasRetVal(21));
    tVariant def = TestHost::Num(7);
    EXPECT_FALSE(c->GetParamDefValue(21, 0, &def));
    // The variant is emptied even though the call fails.
    EXPECT_EQ(def.vt, VTYPE_EMPTY);

    // A method number beyond the table: a false result and a false call.
    tVariant result = TestHost::Empty();
    EXPECT_FALSE(c->CallAsFunc(21, &result, nullptr, 0));
    EXPECT_TRUE(IsBool(result, false));
}

TEST_F(Component, TheTestProperty)
{
    EXPECT_EQ(c->GetNProps(), 1);
    EXPECT_EQ(c->FindProp(u"Test"), 0);
    EXPECT_EQ(c->FindProp(u"Тест"), 0);
    EXPECT_EQ(c->FindProp(u"test"), -1);
    EXPECT_EQ(c->FindProp(u"ТЕСТ"), -1);
    EXPECT_EQ(Name(c->GetPropName(0, 0)), u"Test");
    EXPECT_EQ(Name(c->GetPropName(0, 1)), u"Тест");
    EXPECT_EQ(c->GetPropName(1, 0), nullptr);
    EXPECT_EQ(c->GetPropName(0, 2), nullptr);
    EXPECT_TRUE(c->IsPropReadable(0));
    EXPECT_TRUE(c->IsPropWritable(0));
    EXPECT_FALSE(c->IsPropReadable(1));
    EXPECT_FALSE(c->IsPropWritable(1));

    tVariant v = TestHost::Empty();
    EXPECT_TRUE(c->GetPropVal(0, &v));
    EXPECT_EQ(v.vt, VTYPE_I4);
    // The value the property has before anything sets it.
    EXPECT_EQ(v.lVal, 129);

    tVariant seven = TestHost::Num(7);
    EXPECT_TRUE(c->SetPropVal(0, &seven));
    EXPECT_TRUE(c->GetPropVal(0, &v));
    EXPECT_EQ(v.vt, VTYPE_I4);
    EXPECT_EQ(v.lVal, 7);

    // Holds a number beforehand, to show that a failed read empties it rather than leaving it.
    tVariant other = TestHost::Num(1);
    EXPECT_FALSE(c->GetPropVal(1, &other));
    EXPECT_EQ(other.vt, VTYPE_EMPTY);
    EXPECT_FALSE(c->SetPropVal(1, &seven));
}

TEST_F(Component, TestPropertyTakesOnlyWholeNumbers)
{
    // An integral double converts; a fraction, a boolean or a string (whose
    // pointer must never be read as a number) leave the value alone.
    tVariant twelve = TestHost::Dbl(12.0);
    EXPECT_TRUE(c->SetPropVal(0, &twelve));
    // 1e12 is a whole number but lies beyond the 32-bit maximum of 2147483647, so it is refused
    // like the fraction.
    std::vector<tVariant> refused = {TestHost::Dbl(2.5), TestHost::Bool(true), host.Str(u"5"),
                                     TestHost::Empty(), TestHost::Dbl(1e12)};
    for (tVariant& value : refused)
        EXPECT_FALSE(c->SetPropVal(0, &value)) << "type " << value.vt;
    tVariant v = TestHost::Empty();
    EXPECT_TRUE(c->GetPropVal(0, &v));
    // Still the 12 from the accepted double: none of the five refused values got through.
    EXPECT_EQ(v.lVal, 12);
}

TEST_F(Component, InterfaceRevisionAndDocumentsAreHostStrings)
{
    qortest::HostCall rev = host.Call(u"GetInterfaceRevision");
    EXPECT_TRUE(rev.returned);
    EXPECT_EQ(rev.result.vt, VTYPE_I4);
    EXPECT_EQ(rev.result.lVal, 3003);

    for (const char16_t* method : {u"GetDescription", u"GetParameters", u"GetAdditionalActions"}) {
        SCOPED_TRACE(U8(method));
        qortest::HostCall call = host.Call(method);
        // returned says that the call itself went through, while the boolean result says whether
        // the method succeeded. In the refused case below the first stays true and the second
        // turns false.
        EXPECT_TRUE(call.returned);
        EXPECT_TRUE(IsBool(call.result, true));
        EXPECT_FALSE(host.Text(call.params[0]).empty());
    }

    // A refused allocation: false, the parameter left as it was.
    host.Memory().Refuse(true);
    for (const char16_t* method : {u"GetDescription", u"GetParameters", u"GetAdditionalActions"}) {
        // The 42 is there to be found again: an emptied or half-written parameter would show.
        qortest::HostCall call = host.Call(method, {TestHost::Num(42)});
        EXPECT_TRUE(call.returned);
        EXPECT_TRUE(IsBool(call.result, false)) << U8(method);
        EXPECT_EQ(call.params[0].vt, VTYPE_I4);
        EXPECT_EQ(call.params[0].lVal, 42);
    }
}

TEST_F(Component, ParametersBeyondWhatTheHostPassedAreNotTouched)
{
    // A host that passes fewer parameters than announced: the call works
    // on what is there and writes nowhere else.
    tVariant result = TestHost::Empty();
    // Called on the component directly with a count of zero, because host.Call supplies the
    // parameters a test leaves out. Method 1 announces one parameter and method 4 two.
    EXPECT_TRUE(c->CallAsFunc(1, &result, nullptr, 0));
    EXPECT_TRUE(IsBool(result, false));
    EXPECT_TRUE(c->CallAsFunc(4, &result, nullptr, 0));
    EXPECT_TRUE(IsBool(result, false));
    // With no parameter to hand a text over in, no block may stay behind in host memory.
    EXPECT_EQ(host.Memory().Live(), 0u);
}
