/*
 * Checks the texts that leave the program when something happens: messages for the interface as
 * JSON and in debug form, log lines with their rotation, and the line written when a thread
 * panics. A message is built by adding parameters to a code, and emit_error sends a list of
 * messages as one event. The log tests depend on order, since lines go to the error stream alone
 * until a path is set. The panic tests end a child process and look at its exit code and output.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/ui_message.h"
#include "support/fake_platform.h"
#include "util/log.h"
#include "util/threads.h"

namespace quillmar {
namespace {

// "path" is added before "detail" yet comes out after it, and the second "detail" replaces the
// first instead of joining it.
TEST(UiMessage, ParamsAreReplacedAndKeptInNameOrder) {
    UiMessage message = ui_message_with_param(UiMessage("error.micOpenFailed"), "path", "C:\\x");
    message = ui_message_with_param(std::move(message), "detail", "first");
    message = ui_message_with_param(std::move(message), "detail", "second");
    EXPECT_EQ(ui_message_to_json(message),
              "{\"code\":\"error.micOpenFailed\",\"params\":{\"detail\":\"second\",\"path\":\"C:\\\\x\"}}");
    EXPECT_EQ(ui_message_to_json(UiMessage("update.upToDate")), "{\"code\":\"update.upToDate\",\"params\":{}}");
}

// The payload holds a quote, a backslash and a real line break. Left unescaped, the line break
// would split a log line that carries the debug form.
TEST(UiMessage, BothFormsEscapeQuotesBackslashesAndLineBreaks) {
    UiMessage message = ui_message_with_param(UiMessage("error.raw"), "detail", "say \"hi\"\\\nnow");
    EXPECT_EQ(ui_message_to_json(message),
              "{\"code\":\"error.raw\",\"params\":{\"detail\":\"say \\\"hi\\\"\\\\\\nnow\"}}");
    EXPECT_EQ(ui_message_debug(message),
              "UiMessage { code: \"error.raw\", params: {\"detail\": \"say \\\"hi\\\"\\\\\\nnow\"} }");
    EXPECT_EQ(ui_message_debug(UiMessage("error.typeFailed")),
              "UiMessage { code: \"error.typeFailed\", params: {} }");
}

TEST(UiMessage, ErrorEventCarriesOneArrayOfAllMessages) {
    test::TestPlatform platform;
    emit_error(platform.the_app(),
               {UiMessage("error.typeFailed"),
                ui_message_with_param(UiMessage("error.textSaved"), "path", "/tmp/t.txt")});
    // An empty list still sends an event, with "[]" as its payload.
    emit_error(platform.the_app(), {});
    auto events = platform.framework.events_named("error");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              "[{\"code\":\"error.typeFailed\",\"params\":{}},"
              "{\"code\":\"error.textSaved\",\"params\":{\"path\":\"/tmp/t.txt\"}}]");
    EXPECT_EQ(events[1], "[]");
}

TEST(Log, LinesBeforeThePathIsSetGoToTheErrorStreamOnly) {
    test::TestPlatform platform;
    testing::internal::CaptureStderr();
    append_log("early line");
    std::string stream = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream, "[quillmar] early line\n");
    auto file = platform.use_log_file();
    // Setting the path creates nothing; the file comes into being with the first line.
    EXPECT_FALSE(std::filesystem::exists(file));
    append_log("late line");
    std::string text = platform.log_text();
    // 23 characters of time stamp, a blank, the 9 of "late line" and the line break: 34 in all.
    ASSERT_EQ(text.size(), 23u + 1 + 9 + 1) << text;
    EXPECT_EQ(text.substr(24), "late line\n");
}

TEST(Log, RotatesOnlyAboveOneMebibyte) {
    test::TestPlatform platform;
    auto file = platform.use_log_file();
    auto old = file.parent_path() / "quillmar.log.old";
    // Exactly at the limit there is no rotation. The size is looked at before the line is added,
    // so the file may end up above it, here by 23 + 1 + 4 + 1 = 29 bytes.
    test::write_text(file, std::string(log_rotate_bytes, 'x'));
    append_log("kept");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(std::filesystem::file_size(file), log_rotate_bytes + 23 + 1 + 4 + 1);

    // An older generation is already there and must be replaced, not appended to: its size
    // afterwards is that of the rotated file alone.
    test::write_text(old, "older generation");
    test::write_text(file, std::string(log_rotate_bytes + 1, 'y'));
    append_log("fresh");
    EXPECT_EQ(std::filesystem::file_size(old), log_rotate_bytes + 1);
    // Holds for the whole rest of the file, so "fresh" is the only line in the new log.
    EXPECT_EQ(platform.log_text().substr(24), "fresh\n");
}

TEST(Panic, LineNamesTheThreadAndThePayload) {
    EXPECT_EQ(panic_line("main", "src/x.cpp:12", "boom"), "PANIC in thread \"main\" at src/x.cpp:12: boom");
    // Marks the calling thread, here the one running the test.
    mark_main_thread();
    EXPECT_EQ(current_thread_name(), "main");
    std::string unnamed, named;
    // Each thread is joined before its string is read, so the plain strings need no lock.
    std::thread([&] { unnamed = current_thread_name(); }).join();
    std::thread([&] {
        set_current_thread_name("session-worker");
        named = current_thread_name();
    }).join();
    EXPECT_EQ(unnamed, "unnamed");
    EXPECT_EQ(named, "session-worker");
}

TEST(PanicDeathTest, PanicLogsTheLineAndEndsWith101) {
    // This style starts the test program anew for the child, which runs this test from its top
    // down to the EXPECT_EXIT statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs again in a child process: the path must be the same there.
    auto file = std::filesystem::path(QUILLMAR_BINARY_DIR) / "panic-test.log";
    // Removes what an earlier run left, so that the search at the end finds a line from this run.
    std::filesystem::remove(file);
    EXPECT_EXIT(
        {
            reset_log_path_for_tests();
            set_log_path(file);
            std::thread([] {
                // The panic happens off the main thread on purpose: it must end the whole process
                // with 101, not just this thread.
                set_current_thread_name("finisher");
                panic("failed to spawn thread");
            }).join();
        },
        testing::ExitedWithCode(101), "PANIC in thread \"finisher\" at .*shell_messages_test.cpp:.+: failed to spawn thread");
    // The child's error stream was matched above; this shows that the line reached the log file as
    // well before the exit.
    EXPECT_NE(test::read_text(file).find("PANIC in thread \"finisher\" at "), std::string::npos);
}

TEST(PanicDeathTest, UncaughtExceptionsTakeThePanicPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception that leaves a thread function ends in std::terminate. The hook is installed
    // inside the child, so the test process keeps its own handler.
    EXPECT_EXIT(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("worker blew up"); }).join();
        },
        testing::ExitedWithCode(101), "PANIC in thread \"unnamed\" at .*: worker blew up");
    // An int has no what(), so the line says "no message" but keeps the same form and exit code.
    EXPECT_EXIT(
        {
            install_panic_hook();
            std::thread([] { throw 42; }).join();
        },
        testing::ExitedWithCode(101), "PANIC in thread \"unnamed\" at .*: no message");
}

}  // namespace
}  // namespace quillmar
