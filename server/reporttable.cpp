// The lines of the report tables.
#include "server/reporttable.h"

namespace {

// The line of `layout` whose cell in column `at` is cellAt(at).
template <typename CellAt>
std::string Line(const TableLayout& layout, CellAt cellAt)
{
    std::string line;
    size_t room = layout.end.size() + 16;
    for (const Column& column : layout.columns)
        room += column.width + layout.separator.size();
    line.reserve(room);
    for (size_t at = 0; at < layout.columns.size(); ++at) {
        const Column& column = layout.columns[at];
        std::string_view text = cellAt(at);
        if (column.cut != 0)
            text = text.substr(0, column.cut);
        const size_t pad = text.size() < column.width ? column.width - text.size() : 0;
        if (at != 0)
            line.append(layout.separator);
        if (!column.left)
            line.append(pad, ' ');
        line.append(text);
        if (column.left)
            line.append(pad, ' ');
    }
    line.append(layout.end);
    return line;
}

}  // namespace

std::string TableLine(const TableLayout& layout, std::initializer_list<std::string_view> cells)
{
    return Line(layout, [&cells](size_t at) { return at < cells.size() ? cells.begin()[at] : std::string_view(); });
}

std::string TableNames(const TableLayout& layout)
{
    return Line(layout, [&layout](size_t at) { return layout.columns[at].name; });
}

std::string TableHeading(const TableLayout& layout)
{
    const std::string dashes(64, '-');
    return TableNames(layout) + Line(layout, [&](size_t at) {
               return std::string_view(dashes).substr(0, layout.columns[at].name.size());
           });
}
