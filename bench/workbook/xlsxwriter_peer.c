// Peer for the workbook benchmark: the same spotting list written by libxlsxwriter.
//
// usage: bench_xlsxwriter_peer <rows file> <output.xlsx> [runs]
//        bench_xlsxwriter_peer --job <cues.srt> <output.xlsx>
// The rows file holds one record per row, ended by 0x1E, of five fields (no, start, end, duration,
// dialog) separated by 0x1F. The layout follows the page's workbook: eight columns with their widths,
// a top-aligned header row, number ids, italic runs as rich strings, the indications column. Prints
// JSON: the median of the timed runs in milliseconds, the peak memory of the first run above the
// process's memory after loading the rows, and the size of the file. Only building and writing the
// workbook is timed.
//
// With --job it does the whole export once, as the first in a fresh process: reads the SRT file,
// parses its cues, makes the rows at 29.97 fps drop-frame and writes the workbook; prints JSON with
// the time of all of it in milliseconds. The reader takes the well-formed files the benchmark writes
// (LF line ends, one blank line between cues).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xlsxwriter.h>

enum { FIELDS = 5 };

typedef struct {
    char* field[FIELDS];
} Row;

typedef struct {
    char const* text;
    size_t length;
    int italic;
} Run;

static char const* const kHeaders[] = { "No.", "表示開始時間", "表示終了時間", "表示時間", "原文", "字幕", "斜体", "コメント" };
static double const kWidths[] = { 6, 14, 14, 14, 40, 0, 6, 36 };

static char* read_all(char const* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* data = malloc((size_t)length + 1);
    if (data && fread(data, 1, (size_t)length, f) != (size_t)length) {
        free(data);
        data = NULL;
    }
    fclose(f);
    if (data)
        data[length] = '\0';
    *size = (size_t)length;
    return data;
}

static Row* parse_rows(char* data, size_t size, size_t* count)
{
    size_t n = 0;
    for (size_t i = 0; i < size; i++)
        n += data[i] == 0x1e;
    Row* rows = calloc(n ? n : 1, sizeof(Row));
    char* p = data;
    for (size_t r = 0; r < n; r++) {
        for (int f = 0; f < FIELDS; f++) {
            rows[r].field[f] = p;
            while (*p != 0x1f && *p != 0x1e)
                p++;
            *p++ = '\0';
        }
    }
    *count = n;
    return rows;
}

// Upright and italic runs of a dialog whose tags are all paired, as the generated rows are.
static size_t runs_of(char const* dialog, Run* runs, size_t capacity)
{
    size_t n = 0;
    char const* pos = dialog;
    while (*pos && n + 2 <= capacity) {
        char const* open = strstr(pos, "<i>");
        char const* close = open ? strstr(open + 3, "</i>") : NULL;
        if (!close)
            break;
        if (open > pos)
            runs[n++] = (Run) { pos, (size_t)(open - pos), 0 };
        if (close > open + 3)
            runs[n++] = (Run) { open + 3, (size_t)(close - open - 3), 1 };
        pos = close + 4;
    }
    if (*pos && n < capacity)
        runs[n++] = (Run) { pos, strlen(pos), 0 };
    return n;
}

static size_t utf16_length(char const* s, size_t length)
{
    size_t units = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)s[i];
        if ((c & 0xc0) != 0x80)
            units += c >= 0xf0 ? 2 : 1;
    }
    return units;
}

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int all_digits(char const* s)
{
    if (!*s)
        return 0;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return 0;
    return 1;
}

static int build(Row const* rows, size_t count, char const* path)
{
    lxw_workbook* wb = workbook_new(path);
    if (!wb)
        return 1;
    lxw_worksheet* ws = workbook_add_worksheet(wb, "スポッティングリスト");
    lxw_format* top = workbook_add_format(wb);
    format_set_align(top, LXW_ALIGN_VERTICAL_TOP);
    lxw_format* right = workbook_add_format(wb);
    format_set_align(right, LXW_ALIGN_VERTICAL_TOP);
    format_set_align(right, LXW_ALIGN_RIGHT);
    lxw_format* wrap = workbook_add_format(wb);
    format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);
    format_set_text_wrap(wrap);
    lxw_format* centre = workbook_add_format(wb);
    format_set_align(centre, LXW_ALIGN_VERTICAL_TOP);
    format_set_align(centre, LXW_ALIGN_CENTER);
    format_set_text_wrap(centre);
    lxw_format* italic = workbook_add_format(wb);
    format_set_italic(italic);
    lxw_format* italic_wrap = workbook_add_format(wb);
    format_set_italic(italic_wrap);
    format_set_align(italic_wrap, LXW_ALIGN_VERTICAL_TOP);
    format_set_text_wrap(italic_wrap);

    for (lxw_col_t c = 0; c < 8; c++)
        worksheet_write_string(ws, 0, c, kHeaders[c], top);

    enum { MAX_RUNS = 64 };
    Run runs[MAX_RUNS];
    char* pieces[MAX_RUNS];
    lxw_rich_string_tuple tuples[MAX_RUNS];
    lxw_rich_string_tuple* rich[MAX_RUNS + 1];
    char marks[2 * MAX_RUNS + 1];
    size_t width = 10;
    for (size_t i = 0; i < count; i++) {
        Row const* row = &rows[i];
        lxw_row_t r = (lxw_row_t)(i + 1);
        if (all_digits(row->field[0]))
            worksheet_write_number(ws, r, 0, strtod(row->field[0], NULL), right);
        else
            worksheet_write_string(ws, r, 0, row->field[0], right);
        for (lxw_col_t c = 1; c <= 3; c++)
            worksheet_write_string(ws, r, c, row->field[c], top);
        worksheet_write_string(ws, r, 4, "", top);

        char const* dialog = row->field[4];
        size_t n = *dialog ? runs_of(dialog, runs, MAX_RUNS) : 0;
        if (n == 1 && !runs[0].italic) {
            worksheet_write_string(ws, r, 5, runs[0].text, wrap);
        } else if (n >= 2) {
            for (size_t k = 0; k < n; k++) {
                size_t units = utf16_length(runs[k].text, runs[k].length);
                if (units > width)
                    width = units;
                pieces[k] = strndup(runs[k].text, runs[k].length);
                tuples[k] = (lxw_rich_string_tuple) { runs[k].italic ? italic : NULL, pieces[k] };
                rich[k] = &tuples[k];
            }
            rich[n] = NULL;
            worksheet_write_rich_string(ws, r, 5, rich, wrap);
            for (size_t k = 0; k < n; k++)
                free(pieces[k]);
        } else if (n == 1) {
            size_t units = utf16_length(runs[0].text, runs[0].length);
            if (units > width)
                width = units;
            char* text = strndup(runs[0].text, runs[0].length);
            worksheet_write_string(ws, r, 5, text, italic_wrap);
            free(text);
        } else {
            worksheet_write_string(ws, r, 5, "", wrap);
        }

        size_t m = 0;
        for (size_t k = 0; k < n; k++) {
            if (runs[k].italic)
                marks[m++] = '*';
            if (k + 1 < n)
                marks[m++] = '\n';
        }
        marks[m] = '\0';
        worksheet_write_string(ws, r, 6, marks, centre);
        worksheet_write_string(ws, r, 7, "", top);
    }
    for (lxw_col_t c = 0; c < 8; c++)
        worksheet_set_column(ws, c, c, c == 5 ? (double)width : kWidths[c], NULL);
    return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

static long status_kib(char const* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    size_t length = strlen(key);
    while (f && fgets(line, sizeof line, f)) {
        if (strncmp(line, key, length) == 0) {
            value = strtol(line + length + 1, NULL, 10);
            break;
        }
    }
    if (f)
        fclose(f);
    return value;
}

// Starts the peak-memory count afresh from the current resident size.
static void reset_peak(void)
{
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

static int compare(void const* a, void const* b)
{
    double x = *(double const*)a, y = *(double const*)b;
    return (x > y) - (x < y);
}

// Whole frames of "HH:MM:SS,mmm" at 29.97 fps, rounded half up.
static long frames_of(char const* t)
{
    int h = 0, m = 0, s = 0, ms = 0;
    if (sscanf(t, "%2d:%2d:%2d%*[,.]%3d", &h, &m, &s, &ms) != 4)
        return 0;
    double seconds = h * 3600.0 + m * 60.0 + s + ms / 1000.0;
    double x = seconds * 29.97;
    return (long)(x + 0.5);
}

// SMPTE drop-frame text of a frame count at 29.97 fps.
static void drop_frame(long f, char* out)
{
    if (f < 0)
        f = 0;
    long const n = 30, d = 2, block = n * 600 - 9 * d, minute = n * 60 - d;
    long blocks = f / block, r = f % block;
    long extra = (r - d) / minute;
    f += 9 * d * blocks + d * (extra > 0 ? extra : 0);
    sprintf(out, "%02ld:%02ld:%02ld;%02ld", f / (n * 3600), f % (n * 3600) / (n * 60), f % (n * 60) / n, f % n);
}

static int job(char const* srt, char const* xlsx)
{
    double t0 = now_ms();
    size_t size = 0;
    char* data = read_all(srt, &size);
    if (!data) {
        perror(srt);
        return 1;
    }
    char* text = data;
    if (size >= 3 && memcmp(text, "\xef\xbb\xbf", 3) == 0)
        text += 3;
    size_t capacity = 1024, count = 0;
    Row* rows = malloc(capacity * sizeof(Row));
    char* p = text;
    while (*p) {
        while (*p == '\n')
            p++;
        char* id = p;
        char* timing = strchr(id, '\n');
        if (!timing)
            break;
        *timing++ = '\0';
        char* dialog = strchr(timing, '\n');
        if (!dialog)
            break;
        *dialog++ = '\0';
        char* end = strstr(dialog, "\n\n");
        char* next = end ? end + 2 : dialog + strlen(dialog);
        if (end)
            *end = '\0';
        else if (next > dialog && next[-1] == '\n')
            next[-1] = '\0';
        char* arrow = strstr(timing, "-->");
        if (arrow) {
            if (count == capacity)
                rows = realloc(rows, (capacity *= 2) * sizeof(Row));
            long start = frames_of(timing), stop = frames_of(arrow + 3);
            char* codes = malloc(3 * 12);
            drop_frame(start, codes);
            drop_frame(stop, codes + 12);
            drop_frame(stop > start ? stop - start : 0, codes + 24);
            rows[count++] = (Row) { { id, codes, codes + 12, codes + 24, dialog } };
        }
        p = next;
    }
    int failed = build(rows, count, xlsx);
    double ms = now_ms() - t0;
    if (!failed)
        printf("{\"jobMs\": %.3f, \"rows\": %zu}\n", ms, count);
    for (size_t i = 0; i < count; i++)
        free(rows[i].field[1]);
    free(rows);
    free(data);
    return failed;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--job") == 0)
        return job(argv[2], argv[3]);
    if (argc < 3) {
        fprintf(stderr, "usage: %s <rows file> <output.xlsx> [runs]\n", argv[0]);
        return 2;
    }
    int runs = argc > 3 ? atoi(argv[3]) : 3;
    size_t size = 0, count = 0;
    char* data = read_all(argv[1], &size);
    if (!data) {
        perror(argv[1]);
        return 1;
    }
    Row* rows = parse_rows(data, size, &count);

    reset_peak();
    long baseline = status_kib("VmRSS");
    if (build(rows, count, argv[2]) != 0)
        return 1;
    long peak = status_kib("VmHWM") - baseline;

    double* times = calloc((size_t)(runs > 0 ? runs : 1), sizeof(double));
    for (int i = 0; i < runs; i++) {
        double t0 = now_ms();
        if (build(rows, count, argv[2]) != 0)
            return 1;
        times[i] = now_ms() - t0;
    }
    qsort(times, (size_t)runs, sizeof(double), compare);
    FILE* out = fopen(argv[2], "rb");
    long bytes = 0;
    if (out) {
        fseek(out, 0, SEEK_END);
        bytes = ftell(out);
        fclose(out);
    }
    printf("{\"medianMs\": %.3f, \"peakBytes\": %ld, \"bytes\": %ld, \"rows\": %zu}\n", runs > 0 ? times[runs / 2] : 0.0,
        peak * 1024, bytes, count);
    free(times);
    free(rows);
    free(data);
    return 0;
}
