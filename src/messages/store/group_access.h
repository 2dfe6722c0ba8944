#pragma once
// Conditions that make a group statement act only for a user entitled to it,
// checked by the statement itself so that nothing can change in between.
// `group` is an SQL expression of the program's own making (a column of the
// statement, or "%llu" for a group id among the statement's values); the user
// follows as the next value, a SIP name compared case-insensitively.

// The user is a member of the group.
#define GROUP_MEMBER_CONDITION(group)                                                                                  \
    "EXISTS (SELECT 1 FROM members a JOIN objects u ON u.id = a.object WHERE a.grp = " group                          \
    " AND LOWER(u.sip)=LOWER(%s))"

// The user is an admin member of the group.
#define GROUP_ADMIN_CONDITION(group)                                                                                   \
    "EXISTS (SELECT 1 FROM members a JOIN objects u ON u.id = a.object WHERE a.grp = " group                          \
    " AND a.admin AND LOWER(u.sip)=LOWER(%s))"
