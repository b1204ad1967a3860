// Model detection: which of the four scale kinds answers on the open link.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <random>

#include "platform/Ticks.h"

void CQorScaleMk::RandomText(int len, char* out)
{
    if (!out)
        return;
    std::random_device device;
    std::mt19937 generator(device());
    char previous = '0';
    int written = 0;
    while (written < len) {
        const uint32_t x = generator();
        // Values from 224 * 19173961 on would favour the lowest remainders.
        if (x / 224 >= 19173961u)
            continue;
        const char c = static_cast<char>(x % 224 + 32);
        if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || c == previous)
            continue;
        out[written++] = c;
        previous = c;
    }
    out[written > 0 ? written : 0] = 0;
}

eModels CQorScaleMk::ModelDetect()
{
    m_bDetecting = true;
    bool probe = false;
    switch (m_eModelReq) {
    case modelVX40EStat:
    case modelVX40EDyn:
    case modelVX20:
    case modelVX60W:
        m_eModel = m_eModelReq;
        break;
    case modelAuto:
        probe = m_eModel == modelUnknown;
        break;
    case modelUnknown:
        probe = true;
        break;
    default:
        break;
    }

    if (probe) {
        CurrStatusTAG status;
        m_eModel = modelVX20;
        if (GetStatus(&status)) {
            if (CategoryOneIsPresent())
                m_eModel = modelVX60W;
        } else {
            qor::SleepMs(128);
            m_eModel = modelVX40EDyn;
            if (!GetStatus(&status)) {
                m_eModel = modelUnknown;
            } else {
                ProductTAG product = ProductTAG::Default();
                product.Dept = 1;
                product.Plu = m_uiDetectPlu;
                product.Type = 1;
                product.Code = m_uiDetectPlu;
                product.Price = 10000;
                std::snprintf(product.Name1, sizeof product.Name1, "%s", "Detect model from driver qOR-QoR!");
                RandomText(384, product.Ingredients);
                bool accepted = SetProduct(product);
                if (!accepted) {
                    m_eModel = modelVX40EStat;
                    RandomText(290, product.Ingredients);
                    accepted = SetProduct(product);
                }
                // The probe product is not for sale: take it off the scale.
                if (accepted)
                    DelProduct(product.Dept, product.Plu);
                else
                    m_eModel = modelUnknown;
            }
        }
    }

    m_bDetecting = false;
    return m_eModel;
}
