#pragma once
// The row table as a QTableView whose cells are the data source's widgets.
#include <memory>
#include <vector>

#include "platform/ui/RowTable.h"

namespace Vantrel::Platform {

std::unique_ptr<RowTable> makeRowTable(std::vector<RowTable::Column> columns, int rowHeight);

}  // namespace Vantrel::Platform
