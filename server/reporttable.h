// The layout of the report tables: each table is one list of its columns (name, width, how far
// a cell may go, which side it keeps to) and its separator and line end; its heading (the names,
// and a dash under each of their characters) and its rows are made from that list alone.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

struct Column {
    std::string_view name;
    size_t width = 0;  // at least this many octets, padded with spaces
    size_t cut = 0;    // at most this many octets of the cell (0: never cut)
    bool left = false; // padded on the right, the cell on the left
};

struct TableLayout {
    std::span<const Column> columns;
    std::string_view separator;
    std::string_view end;
};

// The line of `cells` (one for each column) in `layout`.
std::string TableLine(const TableLayout& layout, std::initializer_list<std::string_view> cells);

// The line of the columns' names.
std::string TableNames(const TableLayout& layout);

// The names line and under it the line of as many dashes as each name has. Returns them.
std::string TableHeading(const TableLayout& layout);
