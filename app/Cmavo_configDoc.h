#pragma once
// The placeholder document of New's "mavo_config" and of opened files: it holds nothing.

#include "framework/CDocument.h"

namespace mavo {

class Cmavo_configDoc : public CDocument {
    Q_OBJECT
public:
    using CDocument::CDocument;
};

}  // namespace mavo
