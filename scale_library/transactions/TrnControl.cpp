// Transaction service control.
#include "link/QorScaleMk.h"

bool CQorScaleMk::TrnEnd()
{
    return m_pTrnListener != nullptr;
}
