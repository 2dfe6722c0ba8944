// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) in plain JavaScript:
// the browser's own digest exists only on secure (https or localhost)
// origins and only asynchronously, while a page served over plain http on a
// LAN must hash too. Inputs are strings (taken as UTF-8) or byte arrays;
// digests are returned as bytes or lowercase hexadecimal.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.shared = quenlix.shared || {};
quenlix.shared.crypto = (function () {
    var K = new Uint32Array([
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
    ]);
    var W = new Uint32Array(64);

    function bytes(input) {
        return typeof input === "string" ? new TextEncoder().encode(input) : new Uint8Array(input);
    }

    function rotr(x, n) {
        return (x >>> n) | (x << (32 - n));
    }

    function block(H, data, offset) {
        for (var t = 0; t < 16; t++) {
            var i = offset + 4 * t;
            W[t] = (data[i] << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3];
        }
        for (t = 16; t < 64; t++) {
            var s0 = rotr(W[t - 15], 7) ^ rotr(W[t - 15], 18) ^ (W[t - 15] >>> 3);
            var s1 = rotr(W[t - 2], 17) ^ rotr(W[t - 2], 19) ^ (W[t - 2] >>> 10);
            W[t] = (W[t - 16] + s0 + W[t - 7] + s1) | 0;
        }
        var a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
        for (t = 0; t < 64; t++) {
            var t1 = (h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + W[t]) | 0;
            var t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
            h = g;
            g = f;
            f = e;
            e = (d + t1) | 0;
            d = c;
            c = b;
            b = a;
            a = (t1 + t2) | 0;
        }
        H[0] += a; H[1] += b; H[2] += c; H[3] += d; H[4] += e; H[5] += f; H[6] += g; H[7] += h;
    }

    function sha256(input) {
        var data = bytes(input);
        var H = new Uint32Array([
            0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19
        ]);
        var whole = data.length - (data.length % 64);
        for (var offset = 0; offset < whole; offset += 64) block(H, data, offset);
        // The rest, the 0x80 marker, zeros and the length in bits in one or two blocks.
        var tail = new Uint8Array(data.length % 64 < 56 ? 64 : 128);
        tail.set(data.subarray(whole));
        tail[data.length - whole] = 0x80;
        var bits = data.length * 8;
        var end = tail.length;
        tail[end - 5] = Math.floor(bits / 0x100000000) & 0xff;
        for (var i = 0; i < 4; i++) tail[end - 1 - i] = (bits >>> (8 * i)) & 0xff;
        for (offset = 0; offset < tail.length; offset += 64) block(H, tail, offset);
        var out = new Uint8Array(32);
        for (i = 0; i < 8; i++) {
            out[4 * i] = H[i] >>> 24;
            out[4 * i + 1] = H[i] >>> 16;
            out[4 * i + 2] = H[i] >>> 8;
            out[4 * i + 3] = H[i];
        }
        return out;
    }

    function hmacSha256(key, message) {
        var k = bytes(key);
        if (k.length > 64) k = sha256(k);
        var inner = new Uint8Array(64 + bytes(message).length);
        var outer = new Uint8Array(64 + 32);
        for (var i = 0; i < 64; i++) {
            inner[i] = (k[i] || 0) ^ 0x36;
            outer[i] = (k[i] || 0) ^ 0x5c;
        }
        inner.set(bytes(message), 64);
        outer.set(sha256(inner), 64);
        return sha256(outer);
    }

    function hex(data) {
        var out = "";
        for (var i = 0; i < data.length; i++) out += (data[i] < 16 ? "0" : "") + data[i].toString(16);
        return out;
    }

    return {
        sha256: sha256,
        sha256Hex: function (input) { return hex(sha256(input)); },
        hmacSha256: hmacSha256,
        hmacSha256Hex: function (key, message) { return hex(hmacSha256(key, message)); },
        hex: hex
    };
})();
