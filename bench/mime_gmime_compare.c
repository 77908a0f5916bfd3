/* The same work as mime_decode_bench with GMime 3, for comparison:
 *   mime_gmime_compare get MAILFILE OUTDIR   parse, write every attachment decoded
 *   mime_gmime_compare quick1 FOLDER         parse every file, read its headers
 * Built by bench/mime_compare.sh with pkg-config gmime-3.0. */
#include <dirent.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

/* Runs one timed pass over mail through GMime and prints a single line of elapsed time and peak
   memory. Both modes build messages with parse; get then walks the part tree through write_part,
   while quick1 reads headers, subject and sender of each file. The walk takes its target folder
   from out_dir, so main sets that before starting it. */
static const char* out_dir;
static long written;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static GMimeMessage* parse(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return NULL;
    GMimeStream* stream = g_mime_stream_fs_new(fd);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    /* The stream owns fd, and the message may keep its own reference to the stream for part
       content, so the unrefs below drop only this function's references. */
    GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

static void write_part(GMimeObject* parent, GMimeObject* part, gpointer data) {
    (void)parent;
    (void)data;
    /* The walk also visits containers such as multiparts, which have no content of their own to
       decode. */
    if (!GMIME_IS_PART(part)) return;
    if (GMIME_IS_TEXT_PART(part)) {
        /* The text converted to UTF-8 from its charset, as a caller reads it. */
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        written += text != NULL;
        g_free(text);
    }
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    if (name == NULL) return;
    /* Keeps only what follows the last slash: "docs/a.txt" is written as a.txt in out_dir. A
       repeated name overwrites the earlier file, though both are counted. */
    const char* base = strrchr(name, '/');
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", out_dir, base ? base + 1 : name);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    GMimeStream* file = g_mime_stream_fs_new(fd);
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    /* Transfer encoding such as Base64 is undone here, during the write. */
    g_mime_data_wrapper_write_to_stream(content, file);
    g_mime_stream_flush(file);
    g_object_unref(file);
    ++written;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_mime_init();
    /* Taken after g_mime_init, so library start-up is not timed. */
    double start = now();
    long files = 0;
    if (!strcmp(argv[1], "get") && argc >= 4) {
        out_dir = argv[3];
        GMimeMessage* message = parse(argv[2]);
        if (message == NULL) return 1;
        g_mime_message_foreach(message, write_part, NULL);
        g_object_unref(message);
        files = 1;
    } else if (!strcmp(argv[1], "quick1")) {
        DIR* dir = opendir(argv[2]);
        struct dirent* e;
        char path[4096];
        while (dir && (e = readdir(dir)) != NULL) {
            if (e->d_name[0] == '.') continue;
            snprintf(path, sizeof path, "%s/%s", argv[2], e->d_name);
            GMimeMessage* message = parse(path);
            /* Files that fail to open or parse are left out of the count. */
            if (message == NULL) continue;
            GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
            written += g_mime_header_list_get_count(headers);
            (void)g_mime_message_get_subject(message); /* decoded to UTF-8 */
            InternetAddressList* from = g_mime_message_get_from(message);
            /* The list belongs to the message; only the string is freed. */
            if (from != NULL) g_free(internet_address_list_to_string(from, NULL, FALSE));
            g_object_unref(message);
            ++files;
        }
        if (dir) closedir(dir);
    }
    struct rusage usage;
    /* Linux gives ru_maxrss in KiB, so 51200 prints as 50.0. */
    getrusage(RUSAGE_SELF, &usage);
    printf("gmime   %-7s %6ld files %8.3f s  peak RSS %7.1f MB\n", argv[1], files, now() - start,
           usage.ru_maxrss / 1024.0);
    return 0;
}
