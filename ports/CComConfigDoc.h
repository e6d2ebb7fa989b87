#pragma once
// The port configuration window's document: it holds nothing, the view owns the port table.

#include "framework/CDocument.h"

namespace mavo {

class CComConfigDoc : public CDocument {
    Q_OBJECT
public:
    using CDocument::CDocument;
};

}  // namespace mavo
