// company query in-process: the request's members from the flags, the
// companies printed, and the failures reported.
#include <gtest/gtest.h>

#include "support/program.h"

namespace cmd::company {
namespace {

using testsupport::Outcome;

// The flags are listed by name, not in the order they are registered. Only pageSize shows a
// default; the empty strings and pageIndex's 0 are left out.
const std::string kUsage =
    "Usage:\n"
    "  cvl-cli company query [flags]\n"
    "\n"
    "Flags:\n"
    "      --busiBrand string      业务品牌\n"
    "      --code string           公司编号\n"
    "      --companyCodes string   公司编号列表\n"
    "      --fax string            传真\n"
    "  -h, --help                  help for query\n"
    "      --name string           公司名称\n"
    "      --pageIndex int         页码\n"
    "      --pageSize int          每页数量 (default 10)\n"
    "      --tel string            电话\n";

// Hands the command's path to the base, so that Run() needs the flags alone, and the usage text
// that accompanies reported errors.
struct CompanyQuery : testsupport::CommandTest {
  CompanyQuery() : CommandTest({"company", "query"}, kUsage) {}
};

TEST_F(CompanyQuery, RequestMembersInDeclaredOrder) {
  struct Case {
    cli::Args flags;
    std::string biz;
  } cases[] = {
      {{},
       R"({"companyCode":"","companyName":"","busiBrand":"","fax":"","tel":"","pageIndex":0,"pageSize":10,"companyCodes":""})"},
      {{"--code", "C1", "--name", "名<", "--busiBrand", "b", "--fax", "f", "--tel", "t", "--companyCodes", "a,b",
        "--pageIndex", "-1", "--pageSize", "0x20"},
       R"({"companyCode":"C1","companyName":"名\u003c","busiBrand":"b","fax":"f","tel":"t","pageIndex":-1,"pageSize":32,"companyCodes":"a,b"})"},
  };
  // One empty company is the least that lets the runs succeed, since an empty list is reported as
  // a failure.
  program.transport.Answer({.body = R"({"code":200,"result":{"data":[{}]}})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.biz);
    // Drops the request of the case before, so that the form read below belongs to this run.
    program.transport.received.clear();
    auto ran = Run(c.flags);
    EXPECT_EQ(ran.status, 0) << ran.err;
    auto form = program.GatewayForm();
    EXPECT_EQ(form["method"], "erp.company.query");
    EXPECT_EQ(form["bizcontent"], c.biz);
  }
}

// Walks the answers from success through each kind of failure. An empty list, a null list and a
// null result all end in the same empty-list message, whereas a missing result is a decoding
// error. Code 401 is reported from the envelope, and a body that is not JSON fails earlier, as a
// failed call.
TEST_F(CompanyQuery, Answers) {
  // The first company as printed: every member appears, those absent or null in the answer as
  // empty strings, and "<" is escaped. The name arrives under the key CompanyName and is printed
  // under companyName.
  const std::string first =
      R"({"companyId":"1","companyCode":"","companyName":"甲\u003c公司","busiBrand":"","fax":"","tel":"","groupId":"g","groupName":"","currencyCode":"","currencyName":""})";
  // What a null element of the list turns into: a company with all its members empty, kept in its
  // place and not skipped.
  const std::string empty =
      R"({"companyId":"","companyCode":"","companyName":"","busiBrand":"","fax":"","tel":"","groupId":"","groupName":"","currencyCode":"","currencyName":""})";
  struct Case {
    std::string body;
    Outcome outcome;
  } cases[] = {
      // Keys matched exactly or else without regard to case; null and
      // unknown members leave nothing; the result's context, not the
      // envelope's.
      {R"({"code":200,"contextId":"outer","result":{"data":[{"companyId":"1","CompanyName":"甲<公司","extra":5,"tel":null,"groupId":"g"},null],"contextId":"inner","more":[]}})",
       {0, R"({"data":[)" + first + "," + empty + R"(],"contextId":"inner"})" + "\n", ""}},
      {R"({"code":200,"result":{"data":[]}})", Failed("查询到的公司列表为空")},
      {R"({"code":200,"result":null})", Failed("查询到的公司列表为空")},
      {R"({"code":200,"result":{"data":null}})", Failed("查询到的公司列表为空")},
      {R"({"code":200})", Failed("解析公司业务数据失败: unexpected end of JSON input")},
      {R"({"code":200,"result":{"data":[{"companyId":12}]}})",
       Failed("解析公司业务数据失败: json: cannot unmarshal number into CompanyItem.companyId of type string")},
      {R"({"code":200,"result":{"data":{}}})",
       Failed(
           "解析公司业务数据失败: json: cannot unmarshal object into CompanyQueryResult.data of type []CompanyItem")},
      {R"({"code":200,"result":{"data":[1]}})",
       Failed("解析公司业务数据失败: json: cannot unmarshal number into CompanyQueryResult.data of type CompanyItem")},
      {R"({"code":200,"result":[]})",
       Failed("解析公司业务数据失败: json: cannot unmarshal array into CompanyQueryResult of type object")},
      {R"({"code":200,"result":{"contextId":true,"data":[{}]}})",
       Failed("解析公司业务数据失败: json: cannot unmarshal bool into CompanyQueryResult.contextId of type string")},
      {R"({"code":401,"msg":"denied","subCode":"auth"})", Failed("API 返回错误: code=401, msg=denied, subCode=auth")},
      {"<html>",
       Failed("调用API失败: 解析响应体失败: invalid character '<' looking for beginning of value, 响应体: <html>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    program.transport.Answer({.body = c.body});
    // No search flag is given, and none is required: the command sends its defaults and the answer
    // alone decides the outcome.
    EXPECT_OUTCOME(program.Run({"company", "query"}), c.outcome);
  }
}

// Flag errors and missing credentials must both stop the command before a request goes out.
// 9223372036854775808 is one more than the largest signed 64-bit integer, so it is a well-formed
// number that is out of range, while "abc" is no number at all.
TEST_F(CompanyQuery, RefusedBeforeAnythingIsSent) {
  struct Case {
    cli::Args args;
    std::string message;
  } cases[] = {
      {{"company", "query", "--pageSize", "abc"},
       "invalid argument \"abc\" for \"--pageSize\" flag: parsing \"abc\": invalid syntax"},
      {{"company", "query", "--pageIndex=9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--pageIndex\" flag: parsing \"9223372036854775808\": value "
       "out of range"},
      {{"company", "query", "--pageSize"}, "flag needs an argument: --pageSize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_OUTCOME(program.Run(c.args), Failed(c.message));
  }
  // Done after the loop because it lasts for the rest of the test. Losing the secret alone is
  // enough for the credentials failure.
  program.env.erase("CVL_APP_SECRET");
  EXPECT_OUTCOME(program.Run({"company", "query"}),
                 Failed("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置"));
  // Covers all the runs above, as the list is not cleared between them.
  EXPECT_TRUE(program.transport.received.empty());
}

}  // namespace
}  // namespace cmd::company
