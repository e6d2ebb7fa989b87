#pragma once
// The scan window's document: it holds nothing, the view owns the scan.

#include "framework/CDocument.h"

namespace mavo {

class CScanDoc : public CDocument {
    Q_OBJECT
public:
    using CDocument::CDocument;
};

}  // namespace mavo
