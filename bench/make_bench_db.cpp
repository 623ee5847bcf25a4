// Writes the inputs of `make bench-compare` with the test-file builder: an HBAM7 file of
// generated rows in the shape of a video-game sales list (Rank, Name, Platform, Year, Genre,
// Publisher and five sales figures), spread evenly over one or more tables, optionally with
// inline pictures and container pool objects, and the same rows as text in the SQLite table t.
// Every value is a function of the seed and the row number, so the same parameters give the
// same bytes, and the file is written while its rows are made (a 4M-row file is never held in
// memory).
#include <getopt.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_rows.h"
#include "support/db_builder.h"
#include "support/payloads.h"

namespace kelpsift::bench {
namespace {

using test::Bytes;

// Turns the command line into options, makes the shared payloads, describes the HBAM7 tables with
// a callback that produces each record on demand, and writes that file; with --sqlite the rows are
// then generated a second time into a database. Both outputs take their rows from spread_rows,
// row_texts and cover_of with the same arguments, and that alone keeps them equal. Rows pass no
// state to one another, but within a row the order of the random draws decides the values, so
// adding, dropping or moving a draw changes the ones after it.
constexpr const char* kUsage =
    "Usage: make_bench_db [options] OUTPUT.fmp12\n"
    "\n"
    "  --rows N              rows in all (default 1000000)\n"
    "  --tables T            tables the rows are spread over evenly (default 1)\n"
    "  --columns C           text columns (default 11: Rank, Name, Platform, Year, Genre,\n"
    "                        Publisher, NA_Sales, EU_Sales, JP_Sales, Other_Sales,\n"
    "                        Global_Sales; fewer keep the first C, more add Extra_12, ...)\n"
    "  --name-size N         every Name value N bytes long (default 0: names as they come)\n"
    "  --extra-size N        bytes of each value of the Extra_ columns (default 8)\n"
    "  --containers SHARE    share of rows (0 to 1) holding an inline picture in the column\n"
    "                        Cover (default 0)\n"
    "  --payload-size N      bytes of each inline picture (default 16384)\n"
    "  --pool-objects N      container pool objects per table, each referenced from one row\n"
    "                        of it through Cover (default 0)\n"
    "  --pool-object-size N  bytes of each pool object (default 262144)\n"
    "  --seed N              seed of the values (default 1)\n"
    "  --definitions         give every column its field definition: Rank, Year and the\n"
    "                        sales figures numbers, Released a date, Updated a timestamp,\n"
    "                        Cover a container, the rest text (for --typed)\n"
    "  --dates               add the columns Released (a date, \"6/30/2007\") and Updated (a\n"
    "                        timestamp, \"6/30/2007 3:04:05 PM\") after the others, in a file\n"
    "                        of US conventions\n"
    "  --sqlite PATH         also write the same rows into table t of a new SQLite database:\n"
    "                        text as kelpsift's CSV shows it, pictures as blobs\n"
    "  -h, --help            show this help\n";

constexpr std::uint32_t kSalesColumns = 11;
// The order is shared with row_texts, which lists its values the same way, and with field_type,
// which picks the number columns by position.
constexpr std::array<std::string_view, kSalesColumns> kSalesColumnNames = {
    "Rank",     "Name",     "Platform", "Year",        "Genre",       "Publisher",
    "NA_Sales", "EU_Sales", "JP_Sales", "Other_Sales", "Global_Sales"};

// The defaults are repeated as text in kUsage, so a change here needs one there.
struct Options {
  std::uint64_t rows = 1000000;
  std::uint64_t tables = 1;
  std::uint64_t columns = kSalesColumns;
  std::uint64_t name_size = 0;
  std::uint64_t extra_size = 8;
  double container_share = 0;
  std::uint64_t payload_size = 16384;
  std::uint64_t pool_objects = 0;
  std::uint64_t pool_object_size = 262144;
  std::uint64_t seed = 1;
  std::optional<std::filesystem::path> sqlite_path;
  bool definitions = false;
  bool dates = false;
  std::filesystem::path output;

  // Either source of binary values is enough for the column. The names, the field types and the
  // SQLite binding all ask this one function, so they agree on whether Cover exists.
  bool has_cover() const { return container_share > 0 || pool_objects > 0; }
  // The columns before Cover: the text columns, then Released and Updated.
  std::uint64_t value_columns() const { return columns + (dates ? 2 : 0); }
};

// ---- the rows ----

// splitmix64: a counter-based source, so each row draws from its own stream.
std::uint64_t mix(std::uint64_t x) {
  // Without this addition an input of 0 would stay 0 through all the steps below. The arithmetic
  // is unsigned and wraps modulo 2^64 by design.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

class RowRandom {
 public:
  // mix maps different inputs to different outputs, so under one seed no two rows start from the
  // same state.
  RowRandom(std::uint64_t seed, std::uint64_t row) : state_(mix(seed) ^ mix(row + 1)) {}

  std::uint64_t next() { return mix(state_++); }
  // The result lies between 0 and count - 1. count must not be 0, as it is the divisor.
  std::size_t below(std::size_t count) { return static_cast<std::size_t>(next() % count); }
  template <std::size_t N>
  std::string_view pick(const std::array<std::string_view, N>& choices) {
    // The list's length is part of its type and acts as the divisor, so adding or removing an
    // entry changes what a given seed picks.
    return choices[below(N)];
  }

 private:
  std::uint64_t state_;
};

// The é in one of these names is the only multi-byte character in the word lists, and so the
// reason sized has to watch where it cuts.
constexpr std::array<std::string_view, 10> kSeries = {
    "Super Mario", "Pokémon",        "Call of Duty",  "FIFA",       "Grand Theft Auto",
    "Zelda",       "Need for Speed", "Final Fantasy", "Madden NFL", "Star Wars"};
constexpr std::array<std::string_view, 48> kTitleWords = {
    "Wii",     "Sports",  "Kart",     "Party",  "World",   "Racing",  "Adventure", "Quest",
    "Legends", "Battle",  "Heroes",   "Island", "Galaxy",  "Dragon",  "Warriors",  "Tennis",
    "Golf",    "Fit",     "Dance",    "Ninja",  "Kingdom", "Tales",   "Rising",    "Origins",
    "Arena",   "Tactics", "Saga",     "Street", "Fighter", "Soccer",  "Hockey",    "Baseball",
    "Academy", "Brain",   "Training", "Puzzle", "League",  "Monster", "Hunter",    "Strike",
    "Shadow",  "Empire",  "Space",    "Dream",  "Castle",  "Dungeon", "Magic",     "Frontier"};
// Each suffix brings its own leading space, since game_name appends it directly to the last word.
constexpr std::array<std::string_view, 8> kSuffixes = {" 2",      " 3",      " II", " IV",
                                                       " Deluxe", " Resort", " DS", " 64"};
constexpr std::array<std::string_view, 16> kPlatforms = {"Wii", "NES",  "GB",  "DS",  "X360", "PS3",
                                                         "PS2", "SNES", "GBA", "3DS", "PS4",  "N64",
                                                         "PS",  "XB",   "PC",  "PSP"};
constexpr std::array<std::string_view, 12> kGenres = {
    "Sports",  "Platform",   "Racing", "Role-Playing", "Puzzle",    "Misc",
    "Shooter", "Simulation", "Action", "Fighting",     "Adventure", "Strategy"};
constexpr std::array<std::string_view, 16> kPublishers = {"Nintendo",
                                                          "Electronic Arts",
                                                          "Activision",
                                                          "Ubisoft",
                                                          "THQ",
                                                          "Sony Computer Entertainment",
                                                          "Take-Two Interactive",
                                                          "Sega",
                                                          "Konami Digital Entertainment",
                                                          "Namco Bandai Games",
                                                          "Capcom",
                                                          "Atari",
                                                          "Square Enix",
                                                          "Microsoft Game Studios",
                                                          "Warner Bros. Interactive Entertainment",
                                                          "Tecmo Koei"};

// A name such as "Mario Kart Wii", "Call of Duty: Street Fighter 2" or, now and then, one with
// a comma ("Warriors, Inc.: Golf").
std::string game_name(RowRandom& random) {
  std::string name;
  if (random.below(3) == 0) name = std::string(random.pick(kSeries)) + ": ";
  // One to four words. The number of draws differs from name to name, which cannot disturb other
  // rows because each has its own RowRandom.
  const std::size_t words = 1 + random.below(4);
  for (std::size_t i = 0; i < words; ++i) {
    // Reached only when there is a second word, so the inserted text is never left at the end of
    // the words. It goes in before the space: "Warriors", then ", Inc.:", then " Golf".
    if (i == 1 && random.below(100) == 0) name += ", Inc.:";
    if (i > 0) name += ' ';
    name += random.pick(kTitleWords);
  }
  if (random.below(3) == 0) name += random.pick(kSuffixes);
  return name;
}

// Padded with " Edition" or cut (never inside a UTF-8 sequence) to exactly size bytes, when
// a size is given.
std::string sized(std::string text, std::size_t size) {
  // Size 0 is the option's default and means that names keep their natural length.
  if (size == 0) return text;
  while (text.size() < size) text += " Edition";
  // The text now has at least size bytes, and reading text[size] is allowed even at its very end,
  // where it gives a null character. The loop below steps back while the first byte to be dropped
  // continues a character. With size 4 and an é in bytes 3 and 4, end moves from 4 to 3.
  std::size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  // Refills the bytes given up to keep a character whole, so the length is still exactly size. In
  // the example above, one dot follows the three bytes kept.
  text.append(size - end, '.');
  return text;
}

// Hundredths as the list writes them: "41.49", "0.2", "3", "0".
std::string sales_figure(std::uint64_t hundredths) {
  // 4149 gives "41" and fraction 49, so "41.49". 20 gives "0.2", as the second digit is dropped
  // when zero, while 305 gives "3.05", because the tens digit is written even when it is zero.
  std::string text = std::to_string(hundredths / 100);
  const std::uint64_t fraction = hundredths % 100;
  if (fraction == 0) return text;
  text += '.';
  text += static_cast<char>('0' + fraction / 10);
  if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  return text;
}

// Hundredths: none in percent_none of the rows, else 1 to base times a power of two that is
// 1 in half of them, 2 in a quarter, ... up to 256 (integers only, so every machine draws the
// same figures).
std::uint64_t sales(RowRandom& random, std::size_t base, std::size_t percent_none) {
  // Returns before the two draws below, so a row without this figure uses fewer numbers of its
  // stream.
  if (random.below(100) < percent_none) return 0;
  // The count of trailing zero bits is 0 in half of all draws, 1 in a quarter, and so on. Setting
  // bit 8 caps it at 8. With base 16 the largest result is 16 << 8 = 4096, shown as "40.96".
  const int doublings = std::countr_zero(random.next() | std::uint64_t{1} << 8);
  return (1 + random.below(base)) << doublings;
}

std::string letters(RowRandom& random, std::size_t size) {
  std::string text(size, 'a');
  for (char& c : text) c = static_cast<char>('a' + random.below(26));
  return text;
}

// The text values of row number row (0-based over all tables), in column order.
std::vector<std::string> row_texts(const Options& options, std::uint64_t row) {
  RowRandom random(options.seed, row);
  // The four figures are drawn before the list below because its last entry is their sum. They are
  // added as whole hundredths, so the total matches its parts exactly, with no rounding.
  const std::uint64_t na = sales(random, 16, 25);
  const std::uint64_t eu = sales(random, 10, 35);
  const std::uint64_t jp = sales(random, 6, 60);
  const std::uint64_t other = sales(random, 4, 40);
  // A braced list is evaluated from left to right, so the order of the entries is also the order
  // of their draws. The year adds two draws of 0 to 15 to 1985, which gives 1985 to 2015 with the
  // middle years most frequent.
  std::vector<std::string> texts = {
      std::to_string(row + 1),
      sized(game_name(random), options.name_size),
      std::string(random.pick(kPlatforms)),
      random.below(60) == 0 ? "N/A" : std::to_string(1985 + random.below(16) + random.below(16)),
      std::string(random.pick(kGenres)),
      random.below(300) == 0 ? "N/A" : std::string(random.pick(kPublishers)),
      sales_figure(na),
      sales_figure(eu),
      sales_figure(jp),
      sales_figure(other),
      sales_figure(na + eu + jp + other),
  };
  // Cut only after all eleven were drawn, so the first three columns are the same with --columns 3
  // as with the default. With more than eleven columns this changes nothing.
  texts.resize(std::min<std::uint64_t>(options.columns, kSalesColumns));
  for (std::uint64_t c = kSalesColumns; c < options.columns; ++c) {
    texts.push_back(letters(random, options.extra_size));
  }
  if (options.dates) {
    // Drawn after every other value, so the other columns stay as they are without --dates.
    const std::size_t month = 1 + random.below(12);
    // Stopping at 28 makes the day valid in every month, February included.
    const std::size_t day = 1 + random.below(28);
    const std::size_t year = 1985 + random.below(32);
    const std::string date =
        std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
    // The longest text, such as "12:59:59 PM", takes 11 characters and the terminator, so it fits.
    char time[16];
    std::snprintf(time, sizeof time, "%zu:%02zu:%02zu %s", 1 + random.below(12), random.below(60),
                  random.below(60), random.below(2) == 0 ? "AM" : "PM");
    // About one row in 50 has an empty Released. The empty string still takes its place in the
    // list, so Updated stays in its own column, and it uses the drawn date all the same.
    texts.push_back(random.below(50) == 0 ? std::string() : date);
    texts.push_back(date + " " + time);
  }
  return texts;
}

// The names follow the order of row_texts, with Cover last because its value is added separately.
// Both outputs number their columns by position in this list, so the two functions must change
// together.
std::vector<std::string> column_names(const Options& options) {
  std::vector<std::string> names;
  for (std::uint64_t c = 0; c < options.columns; ++c) {
    names.push_back(c < kSalesColumns ? std::string(kSalesColumnNames[c])
                                      : "Extra_" + std::to_string(c + 1));
  }
  if (options.dates) {
    names.emplace_back("Released");
    names.emplace_back("Updated");
  }
  if (options.has_cover()) names.emplace_back("Cover");
  return names;
}

// How the rows are spread over the tables: the first rows % tables tables get one more.
struct TableRows {
  std::uint64_t first_row = 0;  // over all tables
  std::uint64_t count = 0;
};

std::vector<TableRows> spread_rows(const Options& options) {
  std::vector<TableRows> spread;
  std::uint64_t first = 0;
  for (std::uint64_t t = 0; t < options.tables; ++t) {
    // The comparison adds 1 for the first tables until the remainder is used up. Ten rows in three
    // tables give counts of 4, 3 and 3, starting at rows 0, 4 and 7. With more tables than rows
    // the last ones get a count of 0.
    const std::uint64_t count = options.rows / options.tables + (t < options.rows % options.tables);
    spread.push_back({first, count});
    first += count;
  }
  return spread;
}

// What the Cover value of a row holds.
struct Cover {
  enum class Kind { none, picture, pool_object } kind = Kind::none;
  std::uint64_t object_id = 0;
};

// Pool object k (from 1) is referenced from the middle row of the k-th of pool_objects equal
// stretches of the table; the pictures are spread evenly over the rest.
Cover cover_of(const Options& options, std::uint64_t local_row, std::uint64_t table_rows) {
  if (options.pool_objects > 0) {
    // At least 1, since the two lines below divide by it when a table has fewer rows than pool
    // objects. With 1000 rows and 4 objects the stretch is 250, and rows 125, 375, 625 and 875
    // refer to objects 1 to 4.
    const std::uint64_t stretch = std::max<std::uint64_t>(1, table_rows / options.pool_objects);
    const std::uint64_t object = local_row / stretch + 1;
    // The upper bound matters when the rows do not divide evenly. Ten rows with 4 objects make
    // stretches of 2, and row 9 would otherwise refer to object 5.
    if (local_row % stretch == stretch / 2 && object <= options.pool_objects) {
      return {Cover::Kind::pool_object, object};
    }
  }
  const double share = options.container_share;
  // A row gets a picture when the running total of the share passes a whole number. With 0.25
  // these are rows 3, 7, 11 and so on; with 1 it is every row. A row that already returned a pool
  // reference does not get here, so its picture is not moved to another row.
  if (share > 0 && std::floor(static_cast<double>(local_row + 1) * share) >
                       std::floor(static_cast<double>(local_row) * share)) {
    return {Cover::Kind::picture, 0};
  }
  return {};
}

struct Payloads {
  Bytes picture;
  Bytes pool_object;
};

// One picture and one pool object serve all rows and tables, so memory use does not grow with
// their number. A payload that no row will need stays empty.
Payloads make_payloads(const Options& options) {
  Payloads payloads;
  if (options.container_share > 0) {
    payloads.picture = test::sample_payload(test::PayloadKind::jpeg, options.payload_size);
  }
  if (options.pool_objects > 0) {
    payloads.pool_object = test::sample_payload(test::PayloadKind::png, options.pool_object_size);
  }
  return payloads;
}

// ---- the HBAM7 file ----

std::string table_name(const Options& options, std::uint64_t t) {
  if (options.tables == 1) return "Sales";
  char name[32];
  // The number is padded to at least three digits: the first table is Sales_001, the thousandth
  // Sales_1000.
  std::snprintf(name, sizeof name, "Sales_%03llu", static_cast<unsigned long long>(t + 1));
  return name;
}

// The data type of column c (0-based) in a field definition: 1 text, 2 number, 3 date,
// 5 timestamp, 6 container.
std::uint8_t field_type(const Options& options, std::size_t c) {
  // Cover has to be tested first, because its index also lies past the text columns and would be
  // taken for a timestamp below. With 11 columns, --dates and Cover, index 11 is the date, 12 the
  // timestamp and 13 the container.
  if (options.has_cover() && c == options.value_columns()) return 6;
  if (c >= options.columns) return c == options.columns ? 3 : 5;
  // Positions 0 and 3 are Rank and Year, 6 to 10 the sales figures. The upper bound keeps the
  // Extra_ columns as text.
  const bool number = c == 0 || c == 3 || (c >= 6 && c < kSalesColumns);
  return number ? 2 : 1;
}

test::Hbam7Database sales_file(const Options& options, const Payloads& payloads) {
  test::Hbam7Database db;
  const std::vector<std::string> names = column_names(options);
  // Column ids count from 1, so Cover follows the last value column: 12 by default, 14 with
  // --dates.
  const auto cover_column = static_cast<std::uint32_t>(options.value_columns() + 1);
  if (options.dates) db.conventions = test::conventions_block(test::us_conventions());
  const std::vector<TableRows> spread = spread_rows(options);
  for (std::uint64_t t = 0; t < options.tables; ++t) {
    test::Hbam7Table& table = db.table(t + 1, table_name(options, t));
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (options.definitions) {
        table.column(c + 1, names[c], {1, field_type(options, c)});
      } else {
        table.column(c + 1, names[c]);
      }
    }
    const TableRows rows = spread[t];
    // The callback runs when the database is written, after this function has returned. The locals
    // rows and cover_column are therefore captured by value, while options and payloads are
    // references that the caller must keep alive until write is done.
    table.records(rows.count, [&options, &payloads, rows, cover_column](std::uint64_t i) {
      test::Record record{record_id(i), {}};
      // The values depend on the row's number over all tables, whereas the record id and the Cover
      // choice use its number within this table.
      std::vector<std::string> texts = row_texts(options, rows.first_row + i);
      for (std::size_t c = 0; c < texts.size(); ++c) {
        record.values.emplace_back(static_cast<std::uint32_t>(c + 1), texts[c]);
      }
      const Cover cover = cover_of(options, i, rows.count);
      if (cover.kind == Cover::Kind::picture) {
        record.values.push_back(test::container_value(cover_column, payloads.picture));
      } else if (cover.kind == Cover::Kind::pool_object) {
        record.values.push_back(test::pool_ref(cover_column, cover.object_id));
      }
      return record;
    });
    // The ids run from 1 to pool_objects, the same range that cover_of refers to.
    for (std::uint64_t id = 1; id <= options.pool_objects; ++id) {
      table.pool_object(id, payloads.pool_object);
    }
  }
  return db;
}

// ---- the SQLite copy ----

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using DatabasePtr = std::unique_ptr<sqlite3, CloseDatabase>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

std::string quoted_identifier(std::string_view name) {
  // A double quote inside the name is doubled, so a"b becomes "a""b".
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

void check(sqlite3* db, int code, const char* what) {
  // These three codes all mean success: exec and prepare answer SQLITE_OK, a finished insert
  // SQLITE_DONE. Anything else becomes an exception that main reports.
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void execute(sqlite3* db, const std::string& sql) {
  check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

void bind_cover(sqlite3_stmt* statement, int place, const Cover& cover, const Payloads& payloads) {
  const Bytes* bytes = nullptr;
  if (cover.kind == Cover::Kind::picture) bytes = &payloads.picture;
  if (cover.kind == Cover::Kind::pool_object) bytes = &payloads.pool_object;
  // The null has to be bound explicitly. Resetting a statement keeps its bindings, so a row
  // without a Cover would otherwise repeat the picture of the row before it.
  if (bytes == nullptr) {
    sqlite3_bind_null(statement, place);
  } else {
    // SQLITE_STATIC makes SQLite read the bytes in place without copying them, so payloads must
    // outlive the step that follows.
    sqlite3_bind_blob64(statement, place, bytes->data(), bytes->size(), SQLITE_STATIC);
  }
}

void write_sqlite_copy(const Options& options, const Payloads& payloads) {
  const std::filesystem::path& path = *options.sqlite_path;
  // An existing file goes first, as CREATE TABLE would fail on a table t from an earlier run.
  std::filesystem::remove(path);
  sqlite3* opened = nullptr;
  const int code = sqlite3_open(path.c_str(), &opened);
  // Takes the handle before the result is checked: sqlite3_open usually gives one even when it
  // fails, and it is needed for the error message and must still be closed.
  DatabasePtr db(opened);
  check(db.get(), code, "sqlite3_open");
  // Without a journal or syncing the load is faster, but nothing can be rolled back, so a run that
  // fails halfway leaves an incomplete database behind.
  execute(db.get(), "PRAGMA journal_mode=OFF");
  execute(db.get(), "PRAGMA synchronous=OFF");

  const std::vector<std::string> names = column_names(options);
  // Both statements grow in the same loop, so there is one placeholder for each column. The TEXT
  // type keeps figures such as "0.2" as the strings they are.
  std::string create = "CREATE TABLE t(";
  std::string insert = "INSERT INTO t VALUES(";
  for (std::size_t c = 0; c < names.size(); ++c) {
    const bool cover = options.has_cover() && c + 1 == names.size();
    create += (c ? ", " : "") + quoted_identifier(names[c]) + (cover ? " BLOB" : " TEXT");
    insert += c ? ", ?" : "?";
  }
  execute(db.get(), create + ")");

  sqlite3_stmt* prepared = nullptr;
  check(db.get(), sqlite3_prepare_v2(db.get(), (insert + ")").c_str(), -1, &prepared, nullptr),
        "prepare");
  // Declared after db and so destroyed before it, also when an exception is thrown. sqlite3_close
  // refuses to close a connection that still has an unfinalized statement.
  StatementPtr statement(prepared);
  // One transaction for all rows; otherwise every insert would be a transaction of its own, which
  // is far slower.
  execute(db.get(), "BEGIN");
  // Goes table by table although all rows land in one, because cover_of needs the row's number
  // within its table and that table's row count.
  for (const TableRows& rows : spread_rows(options)) {
    for (std::uint64_t i = 0; i < rows.count; ++i) {
      const std::vector<std::string> texts = row_texts(options, rows.first_row + i);
      for (std::size_t c = 0; c < texts.size(); ++c) {
        // The texts are not copied either. They live until the end of this pass, after the step
        // has read them, and the next pass binds every parameter again before it steps. Parameters
        // count from 1.
        sqlite3_bind_text(statement.get(), static_cast<int>(c + 1), texts[c].data(),
                          static_cast<int>(texts[c].size()), SQLITE_STATIC);
      }
      if (options.has_cover()) {
        bind_cover(statement.get(), static_cast<int>(texts.size() + 1),
                   cover_of(options, i, rows.count), payloads);
      }
      check(db.get(), sqlite3_step(statement.get()), "insert");
      // A statement that has been stepped must be reset before it accepts new bindings.
      sqlite3_reset(statement.get());
    }
  }
  execute(db.get(), "COMMIT");
}

// ---- the command line ----

// The options that take a whole number, each setting one field.
struct NumberOption {
  const char* name;
  // A pointer to the member lets one branch of parse_options store the value of any option in this
  // table.
  std::uint64_t Options::*field;
};
// An option's position gives its getopt_long code, from 256 for rows to 264 for seed. A new
// whole-number option needs an entry here, a field in Options and a line in kUsage.
constexpr NumberOption kNumberOptions[] = {
    {"rows", &Options::rows},
    {"tables", &Options::tables},
    {"columns", &Options::columns},
    {"name-size", &Options::name_size},
    {"extra-size", &Options::extra_size},
    {"payload-size", &Options::payload_size},
    {"pool-objects", &Options::pool_objects},
    {"pool-object-size", &Options::pool_object_size},
    {"seed", &Options::seed},
};
// Starts above every character code, so it cannot clash with 'h' or with the '?' that getopt_long
// returns for an option it does not know.
constexpr int kFirstNumberOption = 256;  // getopt_long's answer for kNumberOptions[0]
constexpr int kNumberOptionCount = static_cast<int>(std::size(kNumberOptions));
enum OtherOption : int { OPT_CONTAINERS = 1, OPT_SQLITE, OPT_DEFINITIONS, OPT_DATES };

std::vector<option> long_options() {
  std::vector<option> options;
  for (int i = 0; i < kNumberOptionCount; ++i) {
    options.push_back({kNumberOptions[i].name, required_argument, nullptr, kFirstNumberOption + i});
  }
  options.push_back({"containers", required_argument, nullptr, OPT_CONTAINERS});
  options.push_back({"sqlite", required_argument, nullptr, OPT_SQLITE});
  options.push_back({"definitions", no_argument, nullptr, OPT_DEFINITIONS});
  options.push_back({"dates", no_argument, nullptr, OPT_DATES});
  options.push_back({"help", no_argument, nullptr, 'h'});
  // getopt_long finds the end of the table by this entry of zeros.
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

std::uint64_t whole_number(const char* text, const char* option_name) {
  std::uint64_t value = 0;
  const std::string_view digits(text);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed. "12k" converts without an error but stops before the k, while an empty
  // text or a number beyond 64 bits reports one. A sign or a leading space is refused as well.
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    throw std::invalid_argument(std::string("--") + option_name + " takes a whole number");
  }
  return value;
}

double share(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The range is tested in negated form because strtod also accepts "nan": every comparison with
  // it is false, so it is refused here along with 1.5, an empty text and "0.5x".
  if (end == text || *end != '\0' || !(value >= 0 && value <= 1)) {
    throw std::invalid_argument("--containers takes a share from 0 to 1");
  }
  return value;
}

// The options, or none when the run should only show the usage (help: exit 0, else 1).
std::optional<Options> parse_options(int argc, char** argv, bool& help) {
  Options options;
  const std::vector<option> known = long_options();
  // From here on the name option means this variable and hides the struct of getopt.h, so known
  // has to be declared above it.
  int option = 0;
  while ((option = getopt_long(argc, argv, "h", known.data(), nullptr)) != -1) {
    if (option >= kFirstNumberOption && option < kFirstNumberOption + kNumberOptionCount) {
      const NumberOption& number = kNumberOptions[option - kFirstNumberOption];
      options.*number.field = whole_number(optarg, number.name);
    } else if (option == OPT_CONTAINERS) {
      options.container_share = share(optarg);
    } else if (option == OPT_SQLITE) {
      options.sqlite_path = optarg;
    } else if (option == OPT_DEFINITIONS) {
      options.definitions = true;
    } else if (option == OPT_DATES) {
      options.dates = true;
    } else {
      // Any other answer ends the parsing at once, so options after -h are not looked at. For an
      // unknown option or a missing argument help stays false, which sends the usage to stderr
      // with exit code 1.
      help = option == 'h';
      return std::nullopt;
    }
  }
  // Exactly one argument must remain after the options, the output path.
  if (optind + 1 != argc) return std::nullopt;
  options.output = argv[optind];
  // Zero has to be refused because spread_rows divides by the number of tables.
  if (options.tables == 0 || options.tables > 60000) {
    throw std::invalid_argument("--tables takes a number from 1 to 60000");
  }
  // Record-level values of column 252 are not read as values, so the columns (Cover
  // included) stay below it.
  if (options.columns == 0 || options.value_columns() > 250) {
    throw std::invalid_argument("--columns takes a number from 1 to 250 (248 with --dates)");
  }
  // Applies to both sizes even when no picture or pool object is asked for.
  if (options.payload_size < 16 || options.pool_object_size < 16) {
    throw std::invalid_argument("payloads are at least 16 bytes");
  }
  return options;
}

}  // namespace
}  // namespace kelpsift::bench

int main(int argc, char** argv) {
  using namespace kelpsift::bench;
  try {
    bool help = false;
    const std::optional<Options> options = parse_options(argc, argv, help);
    if (!options) {
      std::fputs(kUsage, help ? stdout : stderr);
      return help ? 0 : 1;
    }
    // Held here because the record callbacks and the SQLite bindings refer to these bytes instead
    // of owning them, so they must last through both writes.
    const Payloads payloads = make_payloads(*options);
    sales_file(*options, payloads).write(options->output);
    // Runs after the HBAM7 file is written, so a failure here leaves that file in place while the
    // exit code is still 1.
    if (options->sqlite_path) write_sqlite_copy(*options, payloads);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_bench_db: %s\n", error.what());
    return 1;
  }
  return 0;
}
