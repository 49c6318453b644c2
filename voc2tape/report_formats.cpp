#include "report_formats.h"

#include <cstdio>

namespace {

double seconds(long long samples, double rate) { return rate > 0 ? samples / rate : 0; }

std::string number(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A JSON string: quotes, backslashes and control characters escaped, all
// other bytes (UTF-8 names) as they are.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string report_json(int status, const std::vector<program_summary> &programs)
{
    std::string out = "{\n  \"status\": " + std::to_string(status) + ",\n  \"programs\": [";
    for (size_t i = 0; i < programs.size(); ++i) {
        const program_summary &p = programs[i];
        out += i ? ",\n" : "\n";
        out += "    {\"number\": " + std::to_string(p.number) + ", \"file\": " + quoted(p.name) +
               ", \"written\": " + (p.written ? "true" : "false") +
               ", \"bytes\": " + std::to_string(p.bytes) +
               ", \"start\": " + number("%.3f", seconds(p.start, p.rate)) +
               ", \"end\": " + number("%.3f", seconds(p.end, p.rate)) +
               ", \"why\": " + quoted(program_end_text(p.why)) +
               ", \"speed\": " + number("%.1f", p.speed_percent) +
               ", \"level\": " + number("%.1f", p.level_dbfs) +
               ", \"margin\": " + number("%.1f", p.margin_db) +
               ", \"doubtful_bits\": " + std::to_string(p.doubtful_bits) + ", \"doubtful\": [";
        for (size_t k = 0; k < p.places.size(); ++k) {
            const doubtful_place &d = p.places[k];
            out += (k ? ", " : "") + std::string("{\"time\": ") +
                   number("%.3f", seconds(d.at, p.rate)) + ", \"byte\": " + std::to_string(d.byte) +
                   ", \"bits\": " + std::to_string(d.bits) + "}";
        }
        out += "]}";
    }
    out += programs.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string report_labels(const std::vector<program_summary> &programs)
{
    std::string out;
    for (const program_summary &p : programs) {
        out += number("%.6f", seconds(p.start, p.rate)) + "\t" +
               number("%.6f", seconds(p.end, p.rate)) + "\t" + p.name + ": " +
               std::to_string(p.bytes) + " bytes\n";
        for (const doubtful_place &d : p.places) {
            const std::string at = number("%.6f", seconds(d.at, p.rate));
            out += at + "\t" + at + "\t" + p.name + ": " + std::to_string(d.bits) +
                   " doubtful bits at byte " + std::to_string(d.byte) + "\n";
        }
    }
    return out;
}
