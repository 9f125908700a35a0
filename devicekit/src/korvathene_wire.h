/* korvathene_wire.h: the numbers of the Korvathene wire protocol, the one definition that
 * the client, its simulated device and this library take them from: the frame marker and
 * header, the message ids, the header flags, the letters of the control kinds, the tags of
 * a control block's fields, the control flags, the attribute word and the setting tags.
 * C99 and C++; definitions only, no code.
 *
 * A frame is the marker, the two header words (u32), the message id (u16) and the header
 * flags (u16), then a payload that carries its own counts and lengths. Integers are
 * little-endian and unaligned. */
#ifndef KORVATHENE_WIRE_H
#define KORVATHENE_WIRE_H

/* Frames. */
#define KVT_FRAME_MARKER_BYTES 0x48, 0xEF, 0xF0, 0x74, 0x72, 0xEF, 0xE6, 0x66
#define KVT_FRAME_MARKER_SIZE 8
#define KVT_FRAME_HEADER_SIZE 12 /* words, id and flags after the marker */
#define KVT_FRAME_HEAD_SIZE 20   /* marker and header: a frame without payload */
#define KVT_HEADER_WORD_1 0x00000300UL
#define KVT_HEADER_WORD_2 0x00010001UL

/* Header flags. */
#define KVT_FLAG_CLIENT 0x0002u        /* set in every frame the client sends, alone */
#define KVT_FLAG_ACK_REQUESTED 0x0008u /* device: acknowledge this list, update or file */
/* Header flags of MsgSessionInfo: the session options. */
#define KVT_SESSION_TITLE_WIDE 0x0001u    /* the title is UTF-16LE */
#define KVT_SESSION_NO_KEEP_ALIVE 0x0002u /* the client sends no keep-alives */
#define KVT_SESSION_KEEP_PANEL 0x0010u    /* the client keeps the panel after a disconnect */

/* Message ids (in: device to client; out: client to device). */
#define KVT_MSG_HELLO 1 /* out: opens the session; in: ends it */
#define KVT_MSG_SESSION_INFO 2
#define KVT_MSG_DISCONNECT 4
#define KVT_MSG_END_SESSION 5
#define KVT_MSG_CONTROL_LIST 6
#define KVT_MSG_VALUES 7
#define KVT_MSG_PING 8
#define KVT_MSG_VALUE_UPDATE 9
#define KVT_MSG_KEEP_ALIVE 10
#define KVT_MSG_KEEP_ALIVE_REPLY 11
#define KVT_MSG_PING_REPLY 12
#define KVT_MSG_IDLE 13
#define KVT_MSG_ACK 14
#define KVT_MSG_RESTART 15
#define KVT_MSG_ATTRIBUTES 16
#define KVT_MSG_FILES 17
#define KVT_MSG_DEFAULT_LAYOUT 18
#define KVT_MSG_LAYOUT_SETTINGS 19
/* The u32 payload of MsgDefaultLayout. */
#define KVT_DEFAULT_LAYOUT_PAYLOAD 768UL

/* The letter (u16, its ASCII code) that opens a control block. Any other letter is a
 * control the client does not know. */
#define KVT_LETTER_TEXT 'T'
#define KVT_LETTER_BUTTON 'B'
#define KVT_LETTER_CHECK_BOX 'G'
#define KVT_LETTER_SECTION 'S'
#define KVT_LETTER_DATE_TIME 'D'
#define KVT_LETTER_NUMBER 'N'
#define KVT_LETTER_MATRIX 'M'
#define KVT_LETTER_PASSWORD 'P'
#define KVT_LETTER_LIST 'L'
#define KVT_LETTER_MESSAGE 'X'
#define KVT_LETTER_BLOB 'O'
#define KVT_LETTER_FILES 'F'
#define KVT_LETTER_IMAGE 'I'

/* Field tags of a control block's field section, one name per meaning (a letter may mean
 * different things for different kinds). */
#define KVT_TAG_TITLE 'Z'          /* string */
#define KVT_TAG_COLOUR 'c'         /* u32 0x00BBGGRR */
#define KVT_TAG_SIZE_LIMIT 'm'     /* u32: Text (bytes), Message (characters), Blob (bytes) */
#define KVT_TAG_SCALE 'm'          /* i8: Number scale exponent; matrix label scale */
#define KVT_TAG_GROUP 'r'          /* u32: Check Box radio group */
#define KVT_TAG_FORMAT 'f'         /* string: Date Time, Number; matrix label format */
#define KVT_TAG_MINIMUM 'n'        /* i32: Number */
#define KVT_TAG_ITEM_COUNT 'n'     /* u32: list */
#define KVT_TAG_ROWS 'n'           /* u32: matrix */
#define KVT_TAG_BLOB_SIZE 'n'      /* u32: Blob, the bytes in use */
#define KVT_TAG_MAXIMUM 'x'        /* i32: Number */
#define KVT_TAG_DECIMALS 'd'       /* i8: Number; matrix label decimals */
#define KVT_TAG_COLUMNS 'N'        /* u32: matrix */
#define KVT_TAG_CELL_FORMAT 'F'    /* string: matrix */
#define KVT_TAG_ROW_AXIS_TITLE 'a' /* string: matrix */
#define KVT_TAG_SERIES 'A'         /* strings each ending in a zero: matrix series names */
#define KVT_TAG_CELL_DECIMALS 'D'  /* i8: matrix */
#define KVT_TAG_CELL_SCALE 'M'     /* i8: matrix */
#define KVT_TAG_ITEMS 'I'          /* strings each ending in a zero: list items */

/* Control flags (u32 of a control block). */
#define KVT_CF_HIDDEN 0x00000001UL
#define KVT_CF_WIDE 0x00000004UL /* the control's texts travel as UTF-16LE */
#define KVT_CF_FOCUS 0x00000010UL
/* Bit 16 per kind: Text, Number, Date Time editable; Check Box fixed (activation clears
 * it); Image clickable; Blob 8-bit text. */
#define KVT_CF_KIND_BIT 0x00010000UL
#define KVT_CF_MASKED 0x00020000UL  /* Text */
#define KVT_CF_MINIMUM 0x00020000UL /* Number: the minimum applies */
#define KVT_CF_MAXIMUM 0x00040000UL /* Number: the maximum applies */
/* Date Time: the fields the client's editor offers. */
#define KVT_CF_SECOND 0x00020000UL
#define KVT_CF_MINUTE 0x00040000UL
#define KVT_CF_HOUR 0x00080000UL
#define KVT_CF_WEEKDAY 0x00100000UL
#define KVT_CF_DAY 0x00200000UL
#define KVT_CF_MONTH 0x00400000UL
#define KVT_CF_YEAR 0x00800000UL
/* Message: the pop-up's icon. */
#define KVT_CF_ICON_MASK 0x00070000UL
#define KVT_CF_ICON_SHIFT 16
/* Number: its style code. */
#define KVT_CF_NUMBER_STYLE_MASK 0x00300000UL
#define KVT_CF_NUMBER_STYLE_SHIFT 20
/* Blob, Files: the data kind (1: a document for the web browser). */
#define KVT_CF_DATA_KIND_MASK 0xFFF00000UL
#define KVT_CF_DATA_KIND_SHIFT 20
/* Matrix layout. */
#define KVT_CF_ROW_LABEL_KIND_MASK 0x00030000UL /* 0 none, 1 number, 2 text, 3 date-time */
#define KVT_CF_ROW_LABEL_KIND_SHIFT 16
#define KVT_CF_LABEL_WIDTH_MASK 0x000C0000UL /* 0: 32-bit, 1: 16-bit, 2: 8-bit */
#define KVT_CF_LABEL_WIDTH_SHIFT 18
#define KVT_CF_CELL_WIDTH_MASK 0x00300000UL /* as the label width; 3: no cells */
#define KVT_CF_CELL_WIDTH_SHIFT 20
#define KVT_CF_LABEL_STYLE_MASK 0x00C00000UL
#define KVT_CF_LABEL_STYLE_SHIFT 22
#define KVT_CF_CELL_STYLE_MASK 0x03000000UL
#define KVT_CF_CELL_STYLE_SHIFT 24

/* The attribute word of a MsgAttributes entry (a colour u32 follows when asked). */
#define KVT_ATTR_HIDDEN 0x00000001UL
#define KVT_ATTR_FOCUS 0x00000010UL
#define KVT_ATTR_COLOUR 0x00000040UL
#define KVT_ATTR_ICON_MASK 0x00070000UL /* Message only */

/* A Password value: two fields of this many bytes (password, new password). */
#define KVT_PASSWORD_FIELD_SIZE 34

/* Setting tags of MsgLayoutSettings records (control id 0: the panel as a whole). */
#define KVT_SET_LAYOUT_LOCKED 0x100UL /* control 0 */
#define KVT_SET_PINGS_LOCKED 0x200UL  /* control 0 */
#define KVT_SET_PING_INTERVAL 0x300UL /* control 0: seconds, 0 no pings */
#define KVT_SET_CONTROL_STYLE 0x150UL
#define KVT_SET_TITLE_WIDTH 0x1C0UL
#define KVT_SET_VALUE_STYLE 0x1D0UL
#define KVT_SET_FAST_KEY 0x1E0UL
#define KVT_SET_VALUE_AXIS_LOW 0x200UL
#define KVT_SET_VALUE_AXIS_HIGH 0x210UL
#define KVT_SET_ROW_AXIS_LOW 0x220UL
#define KVT_SET_ROW_AXIS_HIGH 0x230UL

#endif
