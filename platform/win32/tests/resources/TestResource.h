// Resource ids of the test fixture.
#define IDI_TEST 101
#define IDC_TEST_CURSOR 301
#define IDD_TEST 200
#define IDD_STATEMENTS 201
#define IDR_TEST_REGISTRY 400
#define IDC_LABEL 1001
#define IDC_VALUE 1002
#define IDC_COMBO 1003
#define IDC_LIST 1004
#define IDS_HELLO 1
#define IDS_LAST_OF_BLOCK 15
// String resources are stored in blocks of 16, block id / 16 + 1: 15 ends block 1, 16 starts block
// 2.
#define IDS_NEXT_BLOCK 16
#define IDS_GERMAN_ONLY 40
#define VS_VERSION_INFO 1
#define IDR_MENU 500
#define IDD_PLAIN 202
