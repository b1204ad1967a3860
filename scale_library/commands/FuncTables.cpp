// Func commands of products and the store tables: product deletion,
// groups, categories, messages, shop names, speed keys, origins, piece
// units, tares and clerks.
#include "commands/XmlRun.h"

#include <cstdio>
#include <cstring>

namespace {

unsigned U(int32_t v)
{
    return static_cast<unsigned>(v);
}

} // namespace

void CQorScaleMk::Func_ProductDelete(XmlRunTAG& run)
{
    const ProductTAG& p = run.Product;
    // An attribute it does not take (a misspelt "iplu", say) names no
    // product: nothing is deleted.
    if (run.FuncOtherAttr) {
        ErrorSet(errUnknownDataType);
        Func_Count(run, false);
        return;
    }
    // Every product goes only when the element asks for that: no attribute
    // but its name, or department and PLU both written as 0. Any other
    // pair names one product (a PLU alone, with department 0).
    const bool dept = (run.ProductNamed & pfDept) != 0;
    const bool plu = (run.ProductNamed & pfPlu) != 0;
    if ((!dept && !plu) || (dept && plu && p.Dept == 0 && p.Plu == 0)) {
        const bool ok = DelProductsAndMsg();
        if (!ok)
            ErrorAccumDetail("Не смог удалить все товары...");
        Func_Count(run, ok);
        return;
    }
    Func_Count(run, DelProduct(p.Dept, p.Plu));
}

void CQorScaleMk::Func_Group(XmlRunTAG& run)
{
    Func_Count(run, SetGroup(U(run.Func.Number), run.Func.Text2));
}

void CQorScaleMk::Func_Category(XmlRunTAG& run)
{
    Func_Count(run, SetCategory(U(run.Func.Number), run.Func.Text2));
}

void CQorScaleMk::Func_GroupAndOrigin(XmlRunTAG& run)
{
    const ProductTAG& p = run.Product;
    Func_Count(run, SetGroupAndOrigin(p.Dept, p.Plu, p.Group, p.Origin));
}

void CQorScaleMk::Func_MsgIngred(XmlRunTAG& run)
{
    const FuncArgsTAG& f = run.Func;
    bool ok = SetMessage(U(f.Number), f.Text);
    if (ok) {
        // The length loaded: what the scale's record or frame took.
        char line[96];
        std::snprintf(line, sizeof line, "Загрузил состав: %d, Длина=%u", static_cast<int>(f.Number),
                      MessageLength(U(f.Number), f.Text));
        ok = Func_Report(line);
    }
    Func_Count(run, ok);
}

void CQorScaleMk::Func_ShopName(XmlRunTAG& run)
{
    const FuncArgsTAG& f = run.Func;
    // Name, address, phone.
    Func_Count(run, SetShopName(U(f.Number), f.Text, f.Text2, f.Text3));
}

void CQorScaleMk::Func_Keyboard(XmlRunTAG& run)
{
    const FuncArgsTAG& f = run.Func;
    ResultDataTAG& aux = run.AuxResult;
    std::memset(&aux, 0, sizeof aux);
    // The upload counts its own entries; they are added to what the run
    // has counted so far.
    if (SetExpressKey(U(f.Number), U(f.Type), f.Text, &aux)) {
        run.Result.Good += aux.Good;
        run.Result.Bad += aux.Bad;
    } else {
        // Nothing was written: the accepted entries are not done, and a
        // failed upload without a rejected entry still counts as one.
        run.Result.Bad += aux.Bad > 0 ? aux.Bad : 1;
    }
    run.Result.Executed = true;
}

void CQorScaleMk::Func_MsgText(XmlRunTAG& run)
{
    Func_Count(run, SetSaleMsg(run.Func.Number, run.Func.Text));
}

void CQorScaleMk::Func_MsgScroll(XmlRunTAG& run)
{
    Func_Count(run, SetScrollMsg(U(run.Func.Number), run.Func.Text));
}

void CQorScaleMk::Func_Origin(XmlRunTAG& run)
{
    Func_Count(run, SetOrigin(U(run.Func.Number), run.Func.Text));
}

void CQorScaleMk::Func_Pcs(XmlRunTAG& run)
{
    Func_Count(run, SetPCS(U(run.Func.Number), run.Func.Text));
}

void CQorScaleMk::Func_Tare(XmlRunTAG& run)
{
    // A refused "itare" value never gets here: the runner fails the
    // element before any command runs.
    Func_Count(run, SetTare(U(run.Func.Number), run.Product.Tare, run.Func.Text));
}

void CQorScaleMk::Func_Clerk(XmlRunTAG& run)
{
    const FuncArgsTAG& f = run.Func;
    // Code, name, nickname, password, access level.
    Func_Count(run, SetClerk(U(f.Number), f.Text2, f.Text3, f.Text4, U(f.Level)));
}
