/*
 * Checks the text form of the private-flow number against a real file in the working directory:
 * what load reads from various contents, and which bytes a later record leaves behind. A load must
 * succeed before a number can be recorded, and each test starts without the file, so the order of
 * calls inside a test matters. Numbers are written as signed decimal text from the start of the
 * file, without shortening it, which explains the negative values and leftover bytes expected
 * here.
 */
#include "pf_text_file.h"
#include "crypto_test_util.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using korva_test::log_capture;
using korva_test::read_file;
using korva_test::write_file;
using q5_api::pf_text_file;

namespace {

const std::string k_name = "./private_flow_0001.dat";

class PfTextFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Removed before the test as well as after, in case an interrupted run left one.
        std::remove(k_name.c_str());
        log_capture().clear();
    }
    void TearDown() override { std::remove(k_name.c_str()); }
    pf_text_file file_;
};

TEST_F(PfTextFile, NoFileCreatesAnEmptyOne) {
    // Starts at 7 so that the 0 below proves the load wrote it.
    std::uint32_t no = 7;
    ASSERT_TRUE(file_.load_pf_file(k_name, &no));
    EXPECT_EQ(0u, no);
    EXPECT_TRUE(std::filesystem::exists(k_name));
    EXPECT_EQ("", read_file(k_name));
    // Both lines appear in one load: the file is missing at first, then found once created.
    EXPECT_TRUE(log_capture().contains("load_pf_file pf_file_name<./private_flow_0001.dat> not exist \n"));
    EXPECT_TRUE(log_capture().contains("load_pf_file pf_file_name<./private_flow_0001.dat> exist \n"));
    EXPECT_TRUE(
        log_capture().contains("load_pf_file pf_file_name<./private_flow_0001.dat> open ios::in ok... pf_no<0>\n"));
    ASSERT_TRUE(file_.log_pf_info(12));
    EXPECT_EQ("12\n", read_file(k_name));
    EXPECT_TRUE(log_capture().contains("log_pf_info pf_no_to_pf_file<12>\n"));
}

TEST_F(PfTextFile, ContentsRead) {
    struct row {
        const char* bytes;
        std::uint32_t number;
    } const rows[] = {
        {"abc", 0},
        {"1234\n", 1234},
        {"  \n 500\n", 500},
        {"99\n4\n", 99}, // a shorter number over a longer one
        {"-2147483643\n", 2147483653u},
        {"-1\n", 4294967295u},
    };
    for (const auto& r : rows) {
        write_file(k_name, r.bytes);
        std::uint32_t no = 7;
        EXPECT_TRUE(file_.load_pf_file(k_name, &no)) << r.bytes;
        EXPECT_EQ(r.number, no) << r.bytes;
    }
}

TEST_F(PfTextFile, RecordOverLongerNumberThenReload) {
    write_file(k_name, "1234\n");
    std::uint32_t no = 0;
    ASSERT_TRUE(file_.load_pf_file(k_name, &no));
    ASSERT_TRUE(file_.log_pf_info(99));
    // Three bytes, 99 and a line end, replace 123, so the 4 and its line end remain.
    EXPECT_EQ("99\n4\n", read_file(k_name)); // the leftover stays
    // Every load closes and reopens: what was written shows.
    ASSERT_TRUE(file_.load_pf_file(k_name, &no));
    EXPECT_EQ(99u, no);
    ASSERT_TRUE(file_.log_pf_info(7));
    ASSERT_TRUE(file_.log_pf_info(8));
    // Each record starts at offset 0 again: 7 and its line end cover 99, then 8 covers the 7.
    EXPECT_EQ("8\n\n4\n", read_file(k_name));
}

TEST_F(PfTextFile, HighNumbersKeepTheirBits) {
    // Without a place for the number, the load is refused.
    ASSERT_TRUE(file_.load_pf_file(k_name, nullptr) == false);
    std::uint32_t no = 0;
    ASSERT_TRUE(file_.load_pf_file(k_name, &no));
    const std::uint32_t high = (1u << 31) + 5;
    ASSERT_TRUE(file_.log_pf_info(high));
    EXPECT_EQ("-2147483643\n", read_file(k_name));
    ASSERT_TRUE(file_.load_pf_file(k_name, &no));
    EXPECT_EQ(high, no);
    // Widening the unsigned value keeps 2147483653; through a signed int it would become
    // 18446744071562067973.
    const std::uint64_t start = no; // the start number of a type-3 request
    EXPECT_EQ(2147483653ull, start);
}

TEST_F(PfTextFile, RecordBeforeLoadWritesNothing) {
    EXPECT_FALSE(file_.log_pf_info(5));
    EXPECT_TRUE(log_capture().contains("log_pf_info open fail \n"));
    EXPECT_FALSE(std::filesystem::exists(k_name));
}

TEST_F(PfTextFile, UncreatableFileFails) {
    std::uint32_t no = 0;
    EXPECT_FALSE(file_.load_pf_file("./no_such_dir/private_flow_1.dat", &no));
    // The missing file is reported again after the attempt to create it.
    EXPECT_TRUE(log_capture().count("load_pf_file pf_file_name<./no_such_dir/private_flow_1.dat> not exist \n") >= 2);
    EXPECT_FALSE(file_.log_pf_info(5));
}

TEST(PfAccountName, WindowsRefusals) {
    struct row {
        const char* account;
        bool ok;
    } const rows[] = {
        {"0001", true}, {"acc:stream", false}, {"a\\b", false}, {":", false}, {"A-01_x", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.ok, q5_api::pf_account_ok_on_windows(r.account)) << r.account;
    }
}

} // namespace
