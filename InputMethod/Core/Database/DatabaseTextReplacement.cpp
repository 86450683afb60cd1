// The system text-replacement store, read-only.
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Database/StoreSql.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"

using sqlkit::SQLDatabase;

namespace taviro {

// Each non-empty phrase stored for exactly this shortcut, with the shortcut as its code and weight
// 0.
std::vector<CodeTable> Database::textReplacementPhrases(const std::string& shortcut) {
    std::vector<CodeTable> records;
    inQueue(Queue::textReplacement, [&](SQLDatabase* db) {
        if (!db) return;
        auto rs = db->executeQuery("select ZPHRASE from \"ZTEXTREPLACEMENTENTRY\" where ZSHORTCUT=?", sqlkit::SQLArguments{shortcut});
        if (!rs) return;
        while (rs->next()) {
            // A NULL phrase reads as empty and is skipped like an empty one.
            std::string phrase = rs->stringForColumnIndex(0).value_or("");
            if (phrase.empty()) continue;
            records.emplace_back(shortcut, std::move(phrase), 0, CodeTableFromType::textReplacement);
        }
        rs->close();
    });
    return records;
}

// Whether any stored shortcut is longer than this one and begins with it. When longerValuesEnd
// gives no end, the answer is false and the store is never queried.
bool Database::textReplacementHasLongerShortcut(const std::string& shortcut) {
    const std::string end = storesql::longerValuesEnd(shortcut);
    if (end.empty()) return false;
    bool found = false;
    inQueue(Queue::textReplacement, [&](SQLDatabase* db) {
        if (!db) return;
        auto rs = db->executeQuery(storesql::longerValueStatement("ZTEXTREPLACEMENTENTRY", "ZSHORTCUT"),
                                   sqlkit::SQLArguments{shortcut, end});
        if (!rs) return;
        // One row settles it, so the rest are not read.
        found = rs->next();
        rs->close();
    });
    return found;
}

} // namespace taviro
