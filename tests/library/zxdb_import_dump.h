// ZXDB dumps in mysqldump's form, written by the tests: a small one whose
// every value a record takes is known, and a synthetic one of any size.
#pragma once
#include <string>
#include <vector>

namespace import_test {

// The parts one after the other in one string.
template <class... T>
inline std::string cat(const T&... parts) {
    // A fold over the comma operator appends the parts from left to right, so each part may be any
    // type that string's += takes. An int would go in as one char, which is why callers pass
    // numbers through std::to_string first.
    std::string s;
    ((s += parts), ...);
    return s;
}

// The tables of a dump, each "DROP/CREATE/LOCK/INSERT/UNLOCK" block as
// mysqldump writes it; missing names a table to leave out.
inline std::string table_block(const std::string& name, const std::string& create_body,
                               const std::vector<std::string>& inserts) {
    // The block holds the statements in the order a reader needs them: the CREATE TABLE that names
    // the columns stands before the rows that fill them.
    std::string s = "--\n-- Table structure for table `" + name + "`\n--\n\n";
    s += "DROP TABLE IF EXISTS `" + name + "`;\n";
    s += "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n";
    s += "/*!40101 SET character_set_client = utf8 */;\n";
    // create_body comes without a line break or comma at its end; the line break and the closing
    // parenthesis are added here. The parenthesis on its own line ends the column list, after any
    // PRIMARY KEY, KEY or CONSTRAINT lines.
    s += "CREATE TABLE `" + name + "` (\n" + create_body + "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;\n";
    s += "/*!40101 SET character_set_client = @saved_cs_client */;\n\n";
    s += "--\n-- Dumping data for table `" + name + "`\n--\n\n";
    s += "LOCK TABLES `" + name + "` WRITE;\n/*!40000 ALTER TABLE `" + name + "` DISABLE KEYS */;\n";
    // Each insert must bring its own ";", since just a line break is added. An empty list gives a
    // table with a definition and no rows.
    for (const std::string& i : inserts) s += i + "\n";
    s += "/*!40000 ALTER TABLE `" + name + "` ENABLE KEYS */;\nUNLOCK TABLES;\n\n";
    return s;
}

inline const char* dump_head() {
    return "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
           "--\n-- Host: localhost    Database: zxdb\n"
           "-- ------------------------------------------------------\n"
           "-- Server version\t10.11.6-MariaDB-0+deb12u1\n\n"
           "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
           "/*!40101 SET NAMES utf8mb4 */;\n"
           "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n"
           "/*!40103 SET TIME_ZONE='+00:00' */;\n"
           "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
           "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n\n";
}

// Between the DELIMITER lines a statement ends at ";;", and the trigger body holds single ";" and
// quoted strings of its own. The trigger also names `entries` again after that table's rows have
// been closed.
inline const char* dump_tail() {
    return "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\n"
           "DELIMITER ;;\n"
           "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `stamp` BEFORE INSERT ON `entries` "
           "FOR EACH ROW BEGIN\n  IF NEW.title = '' THEN SET NEW.title = 'x'; END IF;\nEND */;;\n"
           "DELIMITER ;\n"
           "/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n"
           "/*!50001 VIEW `search_by_titles` AS select 1 AS `entry_id` */;\n"
           "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n"
           "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n\n"
           "-- Dump completed on 2026-12-30 10:00:00\n";
}

// The small dump. Entries:
//   1234 Lunar Drift: two releases (the original of 1984), two publishers of
//        it and a re-release's, two credited authors (one with two roles),
//        three downloads (one a link to another site), two scores, two tags
//   2000 an adult title whose name holds "|" and a line break
//   3000 a UTF-8 title with an alias
//   4000 never released
//   5000 no release, author or download; NULL machine, genre and availability
//   6000 a title with every backslash escape
// Around them: a trigger between DELIMITER lines, a view, a _binary string and
// a hex value, as mysqldump writes them.
inline std::string small_dump(const std::string& missing = "") {
    // The tables come in alphabetical order, with `magazines` put last. Rows therefore refer to
    // tables that follow later: `authors` and `downloads` come before `entries`, and `publishers`
    // needs `labels` from further up.
    std::string s = dump_head();
    auto add = [&](const std::string& name, const std::string& create, const std::vector<std::string>& ins) {
        // A table left out loses its CREATE TABLE as well as its rows, so the dump reads as if the
        // database had no such table. A name that matches no table leaves the dump complete.
        if (name != missing) s += table_block(name, create, ins);
    };
    // The alias of release 1 is listed before that of release 0. The record of entry 3000 is
    // expected to show "Elite Nandu", so taking the first row met would give the wrong one.
    add("aliases",
        "  `entry_id` int(11) NOT NULL,\n  `release_seq` smallint(6) NOT NULL DEFAULT 0,\n"
        "  `language_id` char(2) NOT NULL,\n  `title` varchar(250) NOT NULL,\n"
        "  PRIMARY KEY (`entry_id`,`release_seq`,`language_id`,`title`)",
        {"INSERT INTO `aliases` VALUES (3000,1,'en','Later Name'),(3000,0,'en','Elite Nandu');"});
    // Author 2 of entry 1234 stands before author 1. The credits must still come out as label 200,
    // then 201, which takes sorting by author_seq and not the order of the rows.
    add("authors",
        "  `entry_id` int(11) NOT NULL,\n  `author_seq` tinyint(4) NOT NULL DEFAULT 1,\n"
        "  `label_id` int(11) NOT NULL,\n  `team_id` int(11) DEFAULT NULL,\n  PRIMARY KEY (`entry_id`,`author_seq`)",
        {"INSERT INTO `authors` VALUES (1234,2,201,NULL),(1234,1,200,NULL),(3000,1,202,NULL);"});
    // The records are expected to carry the letter of the id and not its text, as in
    // "N,ZX-Spectrum 48K" for entry 4000. Entry 5000 has NULL here and is expected to read "A,".
    add("availabletypes", "  `id` char(1) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
        {"INSERT INTO `availabletypes` VALUES ('A','Available'),('N','Never released');"});
    add("downloads",
        "  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `file_link` varchar(250) NOT NULL,\n"
        "  `file_date` varchar(50) DEFAULT NULL,\n  `file_size` int(11) DEFAULT NULL,\n"
        "  `file_md5` varchar(32) DEFAULT NULL,\n  `filetype_id` tinyint(4) NOT NULL,\n"
        "  `entry_id` int(11) DEFAULT NULL,\n  `release_seq` smallint(6) DEFAULT NULL,\n"
        "  `machinetype_id` tinyint(4) DEFAULT NULL,\n  `is_demo` tinyint(1) NOT NULL DEFAULT 0,\n"
        "  PRIMARY KEY (`id`),\n  KEY `fk_download_entry` (`entry_id`),\n"
        "  CONSTRAINT `fk_download_entry` FOREIGN KEY (`entry_id`) REFERENCES `entries` (`id`)",
        {"INSERT INTO `downloads` VALUES (1,'/pub/sinclair/games/l/LunarDrift.tzx.zip','1984',34567,'d41d8cd9',8,1234,0,1,0),"
         "(2,'/zxdb/sinclair/entries/0001234/LunarDrift.scr',NULL,6912,NULL,1,1234,0,NULL,0),"
         "(3,'http://www.example.com/lunar.html',NULL,NULL,NULL,0,1234,NULL,NULL,0);",
         "INSERT INTO `downloads` VALUES (4,'/pub/sinclair/games/n/Naughty.tap.zip',NULL,100,NULL,8,2000,0,2,0),"
         "(5,'/pub/sinclair/games/e/Elite.tap.zip',NULL,200,NULL,8,3000,0,1,0);"});
    // The id is the fourth column here, so values have to be found by column name and not by a
    // fixed place. The COMMENT text and the remarks hold ";", ",", parentheses and comment marks
    // inside quotes, where they must not end a value, a row or a statement. The literal "\xC3\x91"
    // "and" is split because the "a" would otherwise be read as one more hex digit.
    add("entries",
        "  `is_xrated` tinyint(1) NOT NULL DEFAULT 0,\n  `title` varchar(250) NOT NULL,\n"
        "  `comments` text DEFAULT NULL COMMENT 'notes; with, commas (and parens)',\n"
        "  `id` int(11) NOT NULL,\n  `genretype_id` tinyint(4) DEFAULT NULL,\n"
        "  `machinetype_id` tinyint(4) DEFAULT NULL,\n  `availabletype_id` char(1) DEFAULT NULL,\n"
        "  `max_players` tinyint(4) NOT NULL DEFAULT 1,\n  PRIMARY KEY (`id`),\n"
        "  KEY `fk_entry_genretype` (`genretype_id`),\n"
        "  CONSTRAINT `fk_entry_genretype` FOREIGN KEY (`genretype_id`) REFERENCES `genretypes` (`id`)",
        {"INSERT INTO `entries` VALUES (0,'Lunar Drift','a \\'quoted\\'; remark, with (parens) and \"double\" quotes',1234,12,1,'A',1),"
         "(1,'Naughty | Nights\\nPart 2',NULL,2000,12,2,'A',2);",
         "INSERT INTO `entries` VALUES (0,'\xC3\x89lite \xC3\x91" "and\xC3\xBA','-- not a comment /* nor this */',3000,20,1,'A',1),"
         "(0,'Lost Game',NULL,4000,20,1,'N',1),(0,'Bare Entry','',5000,NULL,NULL,NULL,1),"
         "(0,'Esc\\\\ape\\0\\'\\\"\\n\\r\\t\\Z',NULL,6000,NULL,1,'A',1);"});
    // Id 0 is a real type, used by the site link of entry 1234, so 0 cannot stand for a missing
    // type.
    add("filetypes", "  `id` tinyint(4) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
        {"INSERT INTO `filetypes` VALUES (0,'Site link'),(1,'Loading screen'),(8,'Tape image');"});
    // The text comes out behind its id without a separator: id 12 gives "12Arcade: Shoot-em-up".
    add("genretypes", "  `id` tinyint(4) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
        {"INSERT INTO `genretypes` VALUES (12,'Arcade: Shoot-em-up'),(20,'Adventure: Text');"});
    // Label 202 has a _binary mark before its name and a bare hex number as its country, two forms
    // of value that are not plain quoted strings. Label 200 holds escaped double quotes, expected
    // back as John "JC" Coder.
    add("labels",
        "  `id` int(11) NOT NULL,\n  `name` varchar(100) NOT NULL,\n  `country_id` char(2) DEFAULT NULL,\n"
        "  `labeltype_id` char(1) DEFAULT NULL,\n  PRIMARY KEY (`id`)",
        {"INSERT INTO `labels` VALUES (100,'Virevize','gb','+'),(101,'Other Soft','gb','+'),(102,'Rerelease Co',NULL,NULL),"
         "(200,'John \\\"JC\\\" Coder','gb','-'),(201,'Mary Music',NULL,'-'),(202,_binary 'Ren\xC3\xA9 M\xC3\xBCller',0x6465,'-');"});
    // The model number is expected to follow from this name: 48 for entry 1234, which has machine
    // 1, and 0 for entry 5000, which has NULL.
    add("machinetypes", "  `id` tinyint(4) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
        {"INSERT INTO `machinetypes` VALUES (1,'ZX-Spectrum 48K'),(2,'ZX-Spectrum 128K');"});
    // Both rows tie a tag to entry 1234; together with the names in `tags` they give "#Moon Games
    // #Lunar;Theme".
    add("members",
        "  `tag_id` int(11) NOT NULL,\n  `entry_id` int(11) NOT NULL,\n  `series_seq` smallint(6) DEFAULT NULL,\n"
        "  PRIMARY KEY (`tag_id`,`entry_id`)",
        {"INSERT INTO `members` VALUES (7,1234,NULL),(9,1234,1);"});
    // Entry 1234 must show label 100, which is release 0 and publisher 1, though label 101 stands
    // first. Entry 3000 has a publisher for release 1 alone, and its publisher field is expected
    // to stay empty: a re-release does not fill in for the original.
    add("publishers",
        "  `entry_id` int(11) NOT NULL,\n  `release_seq` smallint(6) NOT NULL,\n"
        "  `publisher_seq` tinyint(4) NOT NULL DEFAULT 1,\n  `label_id` int(11) NOT NULL,\n"
        "  PRIMARY KEY (`entry_id`,`release_seq`,`publisher_seq`)",
        {"INSERT INTO `publishers` VALUES (1234,0,2,101),(1234,0,1,100),(1234,1,1,102),(3000,1,1,102);"});
    // Release 1 of entry 1234 is listed first, yet the year expected is 1984, that of release 0.
    // The prices hold "; or, (so)" inside quotes and a backslash before an "x", which is no
    // special escape in MySQL. Entry 5000 has no row at all, while 3000 has one with a NULL year;
    // both years are expected empty.
    add("releases",
        "  `entry_id` int(11) NOT NULL,\n  `release_seq` smallint(6) NOT NULL DEFAULT 0,\n"
        "  `release_year` smallint(6) DEFAULT NULL,\n  `release_price` varchar(50) DEFAULT NULL,\n"
        "  PRIMARY KEY (`entry_id`,`release_seq`)",
        {"INSERT INTO `releases` VALUES (1234,1,1990,'\\xA32.99'),(1234,0,1984,'\xC2\xA3" "5.95; or, (so)'),"
         "(2000,0,1987,NULL),(3000,0,NULL,NULL),(4000,0,1989,NULL),(6000,0,2001,NULL);"});
    // Label 200 has two roles for entry 1234 and so gives two credit lines, C and G. Label 202 has
    // no row for entry 3000, and its credit is expected with "?" in place of the letter.
    add("roles",
        "  `entry_id` int(11) NOT NULL,\n  `label_id` int(11) NOT NULL,\n  `roletype_id` char(1) NOT NULL,\n"
        "  PRIMARY KEY (`entry_id`,`label_id`,`roletype_id`)",
        {"INSERT INTO `roles` VALUES (1234,200,'C'),(1234,200,'G'),(1234,201,'M');"});
    // A credit line starts with the id letter, as in "MMary Music", so these texts do not show in
    // the expected records.
    add("roletypes", "  `id` char(1) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
        {"INSERT INTO `roletypes` VALUES ('C','Code'),('G','Graphics'),('M','Music');"});
    // mysqldump --complete-insert names the columns, in an order of its own
    add("scores",
        "  `website_id` tinyint(4) NOT NULL,\n  `entry_id` int(11) NOT NULL,\n  `score` decimal(5,2) NOT NULL,\n"
        "  `votes` int(11) NOT NULL,\n  PRIMARY KEY (`website_id`,`entry_id`)",
        {"INSERT INTO `scores` (`votes`, `entry_id`, `website_id`, `score`) VALUES (3,1234,1,9.00),(40,1234,3,7.50);"});
    // The name of tag 9 holds a semicolon inside its quotes; a reader that splits statements at
    // every ";" would cut this row in two.
    add("tags",
        "  `id` int(11) NOT NULL,\n  `name` varchar(100) NOT NULL,\n  `tagtype_id` char(1) NOT NULL,\n"
        "  PRIMARY KEY (`id`)",
        {"INSERT INTO `tags` VALUES (7,'Moon Games','S'),(9,'Lunar;Theme','T');"});
    // a table the catalogue does not use, with rows of every kind of string
    add("magazines",
        "  `id` int(11) NOT NULL,\n  `name` varchar(100) NOT NULL,\n  `link_mask` varchar(250) DEFAULT NULL,\n"
        "  PRIMARY KEY (`id`)",
        {"INSERT INTO `magazines` VALUES (1,'Crash; \\'the\\' mag, (UK)','/x/\\\\y\\\\%_'),(2,'Your \"Sinclair\"',NULL),"
         "(3,'''doubled'' quotes',');'),(4,'`ticks`','\\n\\r\\t\\0');"});
    // The trigger and the view close the dump, so a complete import has to get past both of them
    // to succeed.
    s += dump_tail();
    return s;
}

// A synthetic dump of n entries with releases, publishers, authors with roles,
// downloads (three each), scores and tags, in the tables' own order. Titles
// start with "A" when first_a is set (the browser's first letter tab).
inline std::string synthetic_dump(int n, bool first_a = false) {
    // Sixteen words, to match the "% 16" in the titles; with fewer the index would run past the
    // end.
    static const char* const parts[] = {"Moon", "Star", "Lunar", "Dizzy", "Knight", "Manic", "Jet",  "Set",
                                        "Base", "Drift", "Lore", "Willy", "Attack", "Quest", "Zone", "Run"};
    // The number i picks both words and is then added itself. For i = 35, 35 % 16 = 3 gives
    // "Dizzy" and 35 / 16 = 2 gives "Lunar", so the title is "Dizzy Lunar 35". The word pairs
    // repeat after 256 entries; the number keeps the titles distinct.
    auto title = [&](int i) {
        std::string t = first_a ? "A " : "";
        t += parts[i % 16];
        t += ' ';
        t += parts[(i / 16) % 16];
        t += ' ';
        t += std::to_string(i);
        return t;
    };
    // rows in multi-row statements of about 1 MB, as mysqldump writes them
    auto rows = [](const std::string& table, int count, auto row) {
        // An empty s means that no statement is open: the next row then starts one, and any later
        // row is joined with a comma. Rows are numbered from 1, and a count of 0 gives no
        // statement at all.
        std::vector<std::string> out;
        std::string s;
        for (int i = 1; i <= count; i++) {
            if (s.empty()) s = "INSERT INTO `" + table + "` VALUES ";
            else s += ',';
            s += row(i);
            // The size is tested after a row is added, so a statement passes 1 MB by at most that
            // one row and no row is split. The comma operator keeps the clear() under the same if.
            if (s.size() > (1 << 20)) out.push_back(s + ";"), s.clear();
        }
        // The last, shorter statement. If the final row has just closed a full one, s is empty and
        // no INSERT without rows is written.
        if (!s.empty()) out.push_back(s + ";");
        return out;
    };
    // The tables below refer to each other by computed ids, so a change to one formula must keep
    // the ids within the range of the table it points to.
    std::string s = dump_head();
    s += table_block("authors",
                     "  `entry_id` int(11) NOT NULL,\n  `author_seq` tinyint(4) NOT NULL DEFAULT 1,\n"
                     "  `label_id` int(11) NOT NULL,\n  `team_id` int(11) DEFAULT NULL,\n  PRIMARY KEY (`entry_id`,`author_seq`)",
                     rows("authors", 2 * n, [&](int i) {
                         // Rows 1 and 2 belong to entry 1, rows 3 and 4 to entry 2. Within an
                         // entry author_seq runs 2, then 1, so the order has to be sorted out:
                         // (1,2,1001,NULL) comes before (1,1,1002,NULL). The labels lie between
                         // 1000 and 5999.
                         return cat("(", std::to_string((i + 1) / 2), ",", std::to_string(1 + i % 2), ",", std::to_string(1000 + i % 5000), ",NULL)");
                     }));
    s += table_block("downloads",
                     "  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `file_link` varchar(250) NOT NULL,\n"
                     "  `file_date` varchar(50) DEFAULT NULL,\n  `file_size` int(11) DEFAULT NULL,\n"
                     "  `file_md5` varchar(32) DEFAULT NULL,\n  `filetype_id` tinyint(4) NOT NULL,\n"
                     "  `entry_id` int(11) DEFAULT NULL,\n  `release_seq` smallint(6) DEFAULT NULL,\n"
                     "  `machinetype_id` tinyint(4) DEFAULT NULL,\n  `is_demo` tinyint(1) NOT NULL DEFAULT 0,\n"
                     "  PRIMARY KEY (`id`)",
                     rows("downloads", 3 * n, [&](int i) {
                         // Rows 1 to 3 give e = 1, rows 4 to 6 give e = 2. Over the three rows k
                         // runs 1, 2, 0, so each entry lists its screen, then its instructions,
                         // then its tape.
                         int e = (i + 2) / 3, k = i % 3;
                         std::string id7 = std::to_string(e);
                         // Pads the id to seven digits, 42 becoming "0000042". The id may have
                         // seven digits at most: the subtraction is unsigned and would wrap to a
                         // huge count for a longer one.
                         id7.insert(0, 7 - id7.size(), '0');
                         static const char* const kinds[] = {"tzx.zip", "scr", "pdf"};
                         // Runs in step with kinds: k picks the file ending from one array and the
                         // matching filetype id from the other.
                         static const int types[] = {8, 1, 28};
                         return cat("(", std::to_string(i), ",'/zxdb/sinclair/entries/", id7, "/Game", std::to_string(e), ".", kinds[k], "','1986',12345,'0123456789abcdef0123456789abcdef',", std::to_string(types[k]), ",", std::to_string(e), ",0,1,0)");
                     }));
    // The id stands first here and the remarks last, another column order than in the small dump.
    s += table_block("entries",
                     "  `id` int(11) NOT NULL,\n  `title` varchar(250) NOT NULL,\n  `is_xrated` tinyint(1) NOT NULL DEFAULT 0,\n"
                     "  `machinetype_id` tinyint(4) DEFAULT NULL,\n  `genretype_id` tinyint(4) DEFAULT NULL,\n"
                     "  `availabletype_id` char(1) DEFAULT NULL,\n  `comments` text DEFAULT NULL,\n  PRIMARY KEY (`id`)",
                     rows("entries", n, [&](int i) {
                         // Each remark repeats the title between escaped quotes and holds a comma
                         // and a semicolon, so a large import also meets strings that cannot be
                         // split by looking for those marks.
                         return cat("(", std::to_string(i), ",'", title(i), "',0,1,12,'A','A remark about \\'", title(i),
                                    "\\', with a comma; and a semicolon')");
                     }));
    s += table_block("filetypes", "  `id` tinyint(4) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
                     {"INSERT INTO `filetypes` VALUES (1,'Loading screen'),(8,'Tape image'),(28,'Instructions');"});
    s += table_block("genretypes", "  `id` tinyint(4) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
                     {"INSERT INTO `genretypes` VALUES (12,'Arcade: Shoot-em-up');"});
    // The number of labels does not depend on n: 6000 covers the authors' ids, which reach 5999,
    // and the publishers' ids, which reach 900.
    s += table_block("labels", "  `id` int(11) NOT NULL,\n  `name` varchar(100) NOT NULL,\n  PRIMARY KEY (`id`)",
                     rows("labels", 6000, [&](int i) { return cat("(", std::to_string(i), ",'Label ", std::to_string(i), "')"); }));
    s += table_block("machinetypes", "  `id` tinyint(4) NOT NULL,\n  `text` varchar(50) NOT NULL,\n  PRIMARY KEY (`id`)",
                     {"INSERT INTO `machinetypes` VALUES (1,'ZX-Spectrum 48K');"});
    // Spreads the entries over tags 1 to 50, the ids written to `tags` below: entry 49 gets tag 50
    // and entry 50 gets tag 1.
    s += table_block("members", "  `tag_id` int(11) NOT NULL,\n  `entry_id` int(11) NOT NULL,\n  PRIMARY KEY (`tag_id`,`entry_id`)",
                     rows("members", n, [&](int i) { return cat("(", std::to_string(1 + i % 50), ",", std::to_string(i), ")"); }));
    // One publisher for each entry, on release 0, which is the release that `releases` below holds
    // for it.
    s += table_block("publishers",
                     "  `entry_id` int(11) NOT NULL,\n  `release_seq` smallint(6) NOT NULL,\n"
                     "  `publisher_seq` tinyint(4) NOT NULL DEFAULT 1,\n  `label_id` int(11) NOT NULL",
                     rows("publishers", n, [&](int i) { return cat("(", std::to_string(i), ",0,1,", std::to_string(1 + i % 900), ")"); }));
    // The years run from 1982 to 2011 and then start again.
    s += table_block("releases",
                     "  `entry_id` int(11) NOT NULL,\n  `release_seq` smallint(6) NOT NULL DEFAULT 0,\n"
                     "  `release_year` smallint(6) DEFAULT NULL",
                     rows("releases", n, [&](int i) { return cat("(", std::to_string(i), ",0,", std::to_string(1982 + i % 30), ")"); }));
    s += table_block("roles", "  `entry_id` int(11) NOT NULL,\n  `label_id` int(11) NOT NULL,\n  `roletype_id` char(1) NOT NULL",
                     rows("roles", 2 * n, [&](int i) {
                         // Entry and label use the same formulas as in `authors`, so every role
                         // finds its author: row 1 gives (1,1001,'C') and row 2 gives
                         // (1,1002,'M'). Change both places together, or the credits lose their
                         // roles.
                         return cat("(", std::to_string((i + 1) / 2), ",", std::to_string(1000 + i % 5000), ",'", (i % 2 ? "C" : "M"), "')");
                     }));
    s += table_block("scores",
                     "  `website_id` tinyint(4) NOT NULL,\n  `entry_id` int(11) NOT NULL,\n  `score` decimal(5,2) NOT NULL,\n"
                     "  `votes` int(11) NOT NULL",
                     rows("scores", n, [&](int i) { return cat("(1,", std::to_string(i), ",", std::to_string(i % 10), ".50,10)"); }));
    // These 50 rows must match the "% 50" in `members`.
    s += table_block("tags", "  `id` int(11) NOT NULL,\n  `name` varchar(100) NOT NULL",
                     rows("tags", 50, [&](int i) { return cat("(", std::to_string(i), ",'Tag ", std::to_string(i), "')"); }));
    s += dump_tail();
    return s;
}

}  // namespace import_test
