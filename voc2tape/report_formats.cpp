/*
 * Builds the JSON report and the label track as strings, and fills the records they are made from.
 * record_takes copies the outcome of a run over several takes into a recording's record, and
 * record_lines sorts its messages into warnings and errors; report_json_recording then turns the
 * record into one JSON object, and report_json wraps such objects into the whole document. Text
 * from outside, such as names and messages, passes through json_string or label_text, which share
 * utf8_length to tell good sequences from stray bytes.
 */
#include "report_formats.h"

#include <cmath>
#include <cstdio>

namespace {

// A rate of 0 gives 0 instead of a division by zero, so a record without a rate still prints a
// number.
double seconds(long long samples, double rate) { return rate > 0 ? samples / rate : 0; }

std::string number(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The length of the UTF-8 sequence at s[i] (well formed: no overlong form,
// no surrogate, at most U+10FFFF), or 0 when the byte there begins none.
size_t utf8_length(const std::string &s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned cp;
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes from 0xF5 up would lie above
    // U+10FFFF, so neither is taken as a first byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the string counts as malformed, which also keeps the loop
    // below inside s.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        // Each further byte adds six bits: C3 A9 starts with 0x03 and becomes 0x03 << 6 | 0x29 =
        // 0xE9.
        cp = cp << 6 | (d & 0x3F);
    }
    // The first byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to the surrogate 0xD800.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

std::string hex(const char *format, unsigned char c)
{
    char esc[8];
    std::snprintf(esc, sizeof esc, format, c);
    return esc;
}

// A figure to a tenth, 0.0 where it rounds to nought (never -0.0).
std::string tenths(double v) { return number("%.1f", std::fabs(v) < 0.05 ? 0.0 : v); }

std::string seconds_text(long long at, double rate) { return number("%.3f", seconds(at, rate)); }

std::string string_list(const std::vector<std::string> &items);

std::string program_json(const program_record &rec)
{
    const program_summary &p = rec.p;
    // An empty reason is the sign that the program was written; there is no separate flag for it
    // in the record.
    const bool written = rec.not_written.empty();
    std::string out = "{\"number\": " + std::to_string(p.number) + ", \"file\": " + json_string(p.name) +
                      ", \"written\": " + (written ? "true" : "false") +
                      ", \"not_written\": " + (written ? "null" : json_string(rec.not_written)) +
                      ", \"bytes\": " + std::to_string(p.bytes) + ", \"start\": " + seconds_text(p.start, p.rate) +
                      ", \"end\": " + seconds_text(p.end, p.rate) + ", \"why\": " + json_string(program_end_text(p.why)) +
                      ", \"complete\": " + (p.complete ? "true" : "false") +
                      ", \"in_doubt\": " + (!p.places.empty() || p.ends_early ? "true" : "false") +
                      ", \"speed\": " + tenths(p.speed_percent) + ", \"level\": " + tenths(p.level_dbfs) +
                      ", \"margin\": " + tenths(p.margin_db) +
                      ", \"doubtful_bits\": " + std::to_string(p.doubtful_bits) + ", \"doubtful\": [";
    for (size_t k = 0; k < p.places.size(); ++k) {
        const doubtful_place &d = p.places[k];
        // The explicit std::string is needed: without it the + would have two character pointers
        // to add, which does not compile.
        out += (k ? ", " : "") + std::string("{\"time\": ") + seconds_text(d.at, p.rate) +
               ", \"byte\": " + std::to_string(d.byte) + ", \"bits\": " + std::to_string(d.bits) + "}";
    }
    out += "], \"end_missing\": ";
    out += p.ends_early ? "{\"time\": " + seconds_text(p.end_place.at, p.rate) +
                              ", \"byte\": " + std::to_string(p.end_place.byte) + "}"
                        : "null";
    out += ", \"echo_before\": ";
    // Negative echo_at means that there is no echo to report, so sample 0 is still a valid place.
    out += p.echo_at >= 0 ? "{\"time\": " + seconds_text(p.echo_at, p.rate) +
                                ", \"below_db\": " + number("%.1f", p.echo_db) + "}"
                          : "null";
    out += ", \"takes\": [";
    for (size_t k = 0; k < rec.takes.size(); ++k) {
        const program_record::take_part &t = rec.takes[k];
        out += (k ? ", " : "") + std::string("{\"file\": ") + json_string(t.file) +
               ", \"margin\": " + (t.has_margin ? number("%.1f", t.margin_db) : "null") +
               ", \"inverted\": " + (t.inverted ? "true" : "false") + ", \"take\": " + std::to_string(t.take) +
               ", \"slips\": " + std::to_string(t.slips) + ", \"disagreeing\": " + std::to_string(t.disagreeing) +
               ", \"gave_tape\": " + (t.gave_tape ? "true" : "false") + "}";
    }
    out += std::string("], \"fused\": ") + (rec.fused ? "true" : "false") +
           ", \"summed\": " + (rec.summed ? "true" : "false") + ", \"repeats\": ";
    return out + string_list(rec.repeats) + "}";
}

std::string string_list(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + json_string(items[k]);
    return out + "]";
}

// Without has_figures, margin and speed are null and not 0, so that a reader can tell an
// unmeasured take from a measured nought. Unlike a program's repeats, which is a list, a take's
// repeats is one name or null.
std::string take_json(const take_detail &t)
{
    std::string out = "{\"file\": " + json_string(t.file) +
                      ", \"header_found\": " + (t.header_found ? "true" : "false") +
                      ", \"margin\": " + (t.has_figures ? number("%.1f", t.margin_db) : "null") +
                      ", \"speed\": " + (t.has_figures ? tenths(t.speed_percent) : "null") +
                      ", \"inverted\": " + (t.inverted ? "true" : "false") + ", \"slips\": " + std::to_string(t.slips) +
                      ", \"programs\": [";
    for (size_t k = 0; k < t.programs.size(); ++k) out += (k ? ", " : "") + std::to_string(t.programs[k]);
    out += "], \"repeats\": " + (t.repeats.empty() ? std::string("null") : json_string(t.repeats));
    return out + ", \"shares_nothing\": " + (t.shares_nothing ? "true" : "false") + "}";
}

// A name on one line of a label track: control characters and bytes that
// are not UTF-8 as \xNN.
std::string label_text(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8_length(s, i);
        // Tabs and line ends are among the bytes escaped, since they separate the fields and the
        // labels of the track: a tab in a name comes out as \x09. After a malformed byte the scan
        // moves on by one byte only, so a good sequence right behind it is kept.
        if (n == 0 || c < 0x20 || c == 0x7F) {
            out += hex("\\x%02x", c);
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8_length(s, i);
        if (n == 0) {
            out += hex("\\udc%02x", c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += hex("\\u%04x", c);
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    return out + "\"";
}

std::string report_json_recording(const recording_record &rec)
{
    // The object comes without a comma or line end after it, because report_json puts those
    // between the recordings.
    std::string out = "    {\"input\": " + json_string(rec.input) + ", \"status\": " + std::to_string(rec.status) +
                      ",\n     \"errors\": " + string_list(rec.errors) +
                      ",\n     \"warnings\": " + string_list(rec.warnings) + ",\n     \"programs\": [";
    for (size_t i = 0; i < rec.programs.size(); ++i)
        out += (i ? ",\n       " : "\n       ") + program_json(rec.programs[i]);
    out += "],\n     \"signals_without_header\": [";
    for (size_t i = 0; i < rec.without_header.size(); ++i)
        out += (i ? ", " : "") + std::string("{\"time\": ") + number("%.3f", rec.without_header[i]) + "}";
    out += "],\n     \"takes\": " + string_list(rec.takes) + ",\n     \"take_details\": [";
    for (size_t i = 0; i < rec.take_details.size(); ++i)
        out += (i ? ",\n       " : "\n       ") + take_json(rec.take_details[i]);
    out += "],\n     \"labels\": ";
    out += rec.labels.empty() ? "null"
                              : "{\"file\": " + json_string(rec.labels) +
                                    ", \"written\": " + (rec.labels_written ? "true" : "false") +
                                    ", \"not_written\": " +
                                    (rec.labels_written ? "null" : json_string(rec.labels_not_written)) + "}";
    out += "}";
    return out;
}

std::string report_json(int status, const std::vector<std::string> &recordings)
{
    std::string out = "{\n  \"version\": " + std::to_string(JSON_VERSION) +
                      ",\n  \"program\": \"voc2tape\",\n  \"status\": " + std::to_string(status) +
                      ",\n  \"recordings\": [";
    // The recordings are inserted as they are, so each must already be a JSON text from
    // report_json_recording.
    for (size_t i = 0; i < recordings.size(); ++i) out += (i ? ",\n" : "\n") + recordings[i];
    out += recordings.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string report_labels(const std::vector<program_record> &programs)
{
    std::string out;
    for (const program_record &rec : programs) {
        const program_summary &p = rec.p;
        const std::string name = label_text(p.name);
        // One label is a start, an end and a text with tabs between: at a rate of 48000, sample
        // 72000 is written as 1.500000.
        out += number("%.6f", seconds(p.start, p.rate)) + "\t" + number("%.6f", seconds(p.end, p.rate)) + "\t" +
               name + ": " + std::to_string(p.bytes) + " bytes" +
               (rec.not_written.empty() ? "" : ", not written: " + label_text(rec.not_written)) + "\n";
        for (const doubtful_place &d : p.places) {
            const std::string at = number("%.6f", seconds(d.at, p.rate));
            // A doubtful place is a point, so its start and end are the same. These labels follow
            // their program's own label and may therefore lie earlier in time than the line before
            // them.
            out += at + "\t" + at + "\t" + name + ": " + std::to_string(d.bits) + " doubtful bits at byte " +
                   std::to_string(d.byte) + "\n";
        }
    }
    return out;
}

void record_takes(recording_record &rec, const side &s, const takes_run &run)
{
    // assign replaces old details, so the slips and program lists below are gathered from nothing
    // even if the record is filled again.
    rec.take_details.assign(run.takes.size(), take_detail());
    for (size_t t = 0; t < run.takes.size(); ++t) {
        const take_record &take = run.takes[t];
        take_detail &d = rec.take_details[t];
        d.file = take.name;
        d.header_found = take.header_found;
        if (!take.alone.empty()) {
            // The take's figures come from the first program in its alone list; when that list is
            // empty, has_figures keeps its default.
            d.has_figures = true;
            d.margin_db = take.alone[0].summary.margin_db;
            d.speed_percent = take.alone[0].summary.speed_percent;
        }
    }
    auto name = [&](int take) { return run.takes[static_cast<size_t>(take)].name; };
    // Programs are matched by position, so rec.programs must already be filled in the order of
    // s.programs; whatever one list has beyond the other is left out.
    for (size_t k = 0; k < s.programs.size() && k < rec.programs.size(); ++k) {
        const side_program &sp = s.programs[k];
        program_record &entry = rec.programs[k];
        entry.takes.clear();
        // Several parts alone do not make a program fused: with three parts and alone_from = 1,
        // fused is false and the part with take index 1 gets gave_tape.
        entry.fused = sp.alone_from < 0 && sp.parts.size() > 1;
        entry.summed = sp.from_sum;
        for (const fused_part &part : sp.parts) {
            program_record::take_part tp;
            tp.file = name(part.take);
            tp.margin_db = part.margin_db;
            tp.inverted = part.polarity < 0;
            // Takes are counted from 0 inside and from 1 in the report.
            tp.take = part.take + 1;
            tp.slips = part.slips;
            tp.disagreeing = part.disagreeing;
            tp.gave_tape = sp.alone_from == part.take;
            take_detail &d = rec.take_details[static_cast<size_t>(part.take)];
            if (sp.from_sum) tp.margin_db = d.margin_db, tp.has_margin = d.has_figures;  // (none of its own in the sum)
            entry.takes.push_back(tp);
            // The polarity is taken only while the take's program list is empty, so this test has
            // to stand before the push_back below.
            if (d.programs.empty()) d.inverted = part.polarity < 0;
            d.slips += part.slips;
            d.programs.push_back(sp.summary.number);
        }
        // A repeat puts the program's number on the take's list but adds no entry to the program's
        // takes, as it is no part of the fused result.
        for (const fused_program::repeat &rep : sp.repeats) {
            entry.repeats.push_back(name(rep.take));
            rec.take_details[static_cast<size_t>(rep.take)].programs.push_back(sp.summary.number);
        }
    }
    for (const side_note &n : s.notes) {
        take_detail &d = rec.take_details[static_cast<size_t>(n.take)];
        // If a take has several such notes, the last one gives the name.
        if (n.kind == side_note::REPEATS) d.repeats = name(n.other);
        if (n.kind == side_note::SHARES_NOTHING) d.shares_nothing = true;
    }
}

void record_lines(const std::string &err, recording_record &rec)
{
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at);
        // Without a final line end, end is the size of err, so at passes it and the loop stops
        // after that last line.
        at = end + 1;
        // "Warning" counts only at the start of a line, "Error" anywhere in it. The order decides
        // for a line with both: one that begins with "Warning" and mentions an Error is a warning.
        // Lines with neither are dropped, and empty ones do no harm to compare.
        if (line.compare(0, 7, "Warning") == 0)
            rec.warnings.push_back(line);
        else if (line.find("Error") != std::string::npos)
            rec.errors.push_back(line);
    }
}
