// The driver's documents: its description, its parameter page and its
// additional actions, as the host reads them.
#include "host_addin/AddIn.h"

namespace {

// Where the driver can be downloaded from: no public address is published.
const char16_t kDownloadURL[] = u"";

// Only MainDriverInstalled depends on the argument. Nothing here escapes text, so a quotation mark
// or ampersand added to an attribute value must be written as an XML entity.
std::u16string Description(bool installed)
{
    std::u16string d;
    d += u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    d += u"<DriverDescription\r\n";
    d += u"  Name=\"Драйвер весов QOR с печатью.\"\r\n";
    d += u"  Description=\"Драйвер весов QOR с печатью. Работает с моделями: VX40E Stat, VX40E Dyn, VX20, VX20E, "
         u"VX60W.\"\r\n";
    d += u"  EquipmentType=\"ВесыСПечатьюЭтикеток\"\r\n";
    d += u"  IntegrationComponent=\"Да\"\r\n";
    d += installed ? u"  MainDriverInstalled=\"Да\"\r\n" : u"  MainDriverInstalled=\"Нет\"\r\n";
    d += u"  DriverVersion=\"2.19\"\r\n";
    d += u"  IntegrationComponentVersion=\"2.19\"\r\n";
    d += u"  DownloadURL=\"";
    d += kDownloadURL;
    d += u"\"\r\n";
    d += u"  LogIsEnabled=\"Нет\"\r\n";
    d += u"  LogPath=\"\" />";
    return d;
}

struct Choice {
    const char16_t* value;
    const char16_t* text;
};

// A null choices pointer goes with a count of 0. Otherwise count must equal the length of the
// choices array, since Parameters() reads that many entries without another check.
struct Parameter {
    const char16_t* name;
    const char16_t* caption;
    const char16_t* type;
    const char16_t* defaultValue;
    const Choice* choices;
    int count;
};

// MethSetParameter stores these numbers in Model unchanged and HandOver casts them to eModels, so
// they must stay in step with that enumeration.
const Choice kModels[] = {{u"0", u" ---"},          {u"1", u" Auto"},        {u"2", u" VX40E Stat."},
                          {u"3", u" VX40E Dyn."},   {u"4", u" VX20, VX20E"}, {u"5", u" VX60W"}};
// MethSetParameter accepts 0 to 4 for the unit; a sixth entry here would be refused there.
const Choice kUnits[] = {{u"0", u" Как на весах"}, {u"1", u" Миллиграмм"}, {u"2", u" Грамм"},
                         {u"3", u" Килограмм"},     {u"4", u" Тонна"}};
// These numbers are not stored as they stand: for NoStable, MethSetParameter turns 0 into 1 and 1
// into 2.
const Choice kNoStable[] = {{u"0", u" Запретить"}, {u"1", u" Разрешить"}};
const Choice kFormats[] = {{u"0", u" CSV"}, {u"1", u" XML"}};

// Each name must match a literal compared in MethSetParameter, or setting it yields false. The
// defaults are only text for the page; nothing here writes them to m_SetupAttrs.
const Parameter kParameters[] = {
    {u"Prm_ScaleIP", u"Адрес", u"String", u"", nullptr, 0},
    {u"Prm_ScalePort", u"Порт", u"Number", u"20304", nullptr, 0},
    {u"Prm_Timeout", u"Таймаут", u"Number", u"200", nullptr, 0},
    {u"Prm_Model", u"Модель", u"Number", u"0", kModels, 6},
    {u"Prm_Unit", u"Единица измерения веса", u"Number", u"0", kUnits, 5},
    {u"Prm_NoStable", u"Получать нестабильный вес", u"Number", u"0", kNoStable, 2},
    {u"Prm_DeptWeight", u"Отдел весовой", u"Number", u"1", nullptr, 0},
    {u"Prm_DeptPiece", u"Отдел штучный", u"Number", u"2", nullptr, 0},
    {u"Prm_FileXML", u"Файл XML:", u"String", u"", nullptr, 0},
    {u"Prm_DataFormat", u"Формат данных", u"Number", u"0", kFormats, 2},
    {u"Prm_RttPort", u"Порт транзакций (RTT)", u"Number", u"20305", nullptr, 0},
    {u"Prm_RttFolder", u"Папка транзакций (RTT)", u"String", u"", nullptr, 0},
};

std::u16string Parameters()
{
    std::u16string d;
    d += u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    d += u"<Settings>\r\n";
    d += u"  <Page Caption=\"Параметры драйвера\">\r\n";
    for (const Parameter& prm : kParameters) {
        d += u"    <Parameter Name=\"";
        d += prm.name;
        d += u"\" Caption=\"";
        d += prm.caption;
        d += u"\" TypeValue=\"";
        d += prm.type;
        d += u"\" DefaultValue=\"";
        d += prm.defaultValue;
        // Without choices the element closes at once: Prm_Timeout ends right after its default of
        // 200. With choices, as for Prm_Unit, it stays open for a list of five items.
        if (!prm.choices) {
            d += u"\"/>\r\n";
            continue;
        }
        d += u"\">\r\n";
        d += u"      <ChoiceList>\r\n";
        for (int i = 0; i < prm.count; ++i) {
            d += u"        <Item Value=\"";
            d += prm.choices[i].value;
            d += u"\">";
            d += prm.choices[i].text;
            d += u"</Item>\r\n";
        }
        d += u"      </ChoiceList>\r\n";
        d += u"    </Parameter>\r\n";
    }
    d += u"  </Page>\r\n";
    d += u"</Settings>\r\n";
    return d;
}

// MethDoAdditionalAction compares these two names exactly, so a name changed here must change
// there too.
std::u16string Actions()
{
    std::u16string d;
    d += u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    d += u"  <Actions>\r\n";
    d += u"      <Action Name=\"RttStart\" Caption=\"RTT запустить\" />\r\n";
    d += u"      <Action Name=\"RttEnd\" Caption=\"RTT остановить\" />\r\n";
    d += u"  </Actions>\r\n";
    return d;
}

} // namespace

const std::u16string& DriverDescription(bool installed)
{
    // Both texts are built on the first call and kept, as the flag may differ between calls and
    // the caller gets a reference. If building throws, the next call tries again.
    static const std::u16string withDriver = Description(true);
    static const std::u16string withoutDriver = Description(false);
    return installed ? withDriver : withoutDriver;
}

const std::u16string& DriverParameters()
{
    static const std::u16string page = Parameters();
    return page;
}

const std::u16string& DriverActions()
{
    static const std::u16string actions = Actions();
    return actions;
}
