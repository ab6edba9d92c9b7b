#!/usr/bin/python3
"""Regenerates assets/icons.

The 24-unit line icons start from the npm package lucide-static (ISC licence, kept beside the icons),
redrawn at our 1.5 stroke; the shell family (shell, shell-up, spiral, snail, logo, x) and the butterfly
are drawn here.

Usage:
    mkdir /tmp/lu && cd /tmp/lu && npm pack lucide-static && tar xzf lucide-static-*.tgz
    /usr/bin/python3 tools/icons.py /tmp/lu/package
"""
import math, os, re, shutil, sys

if len(sys.argv) != 2:
    sys.exit(__doc__)
PACKAGE = sys.argv[1]
LUCIDE = os.path.join(PACKAGE, 'icons')
OUT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'assets', 'icons')

def num(v):
    s = ('%.2f' % v).rstrip('0').rstrip('.')
    if s == '-0': s = '0'
    return s

def svg(box, stroke, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="%s" fill="none" stroke="#000" '
            'stroke-width="%s" stroke-linecap="round" stroke-linejoin="round">%s</svg>\n'
            % (' '.join(num(v) for v in box), num(stroke), body))

def lucide(name, edit=None):
    text = open(os.path.join(LUCIDE, name + '.svg')).read()
    inner = text[text.index('>', text.index('<svg')) + 1:text.index('</svg>')]
    inner = re.sub(r'<!--.*?-->', '', inner, flags=re.S)
    elems = [re.sub(r'\s+', ' ', e.strip()).replace(' />', '/>') for e in re.findall(r'<[^>]+>', inner)]
    if edit: elems = edit(elems)
    return svg((0, 0, 24, 24), 1.5, ''.join(elems))

def spiral_path(cx, cy, r_start, r_end, th0, th1, sx=1.0, sy=1.0, seg=math.pi / 4):
    """Archimedean spiral from angle th0 (radius r_start) to th1 (radius r_end) as cubic Beziers."""
    k = (r_end - r_start) / (th1 - th0)
    def p(t):
        r = r_start + k * (t - th0)
        return (cx + sx * r * math.cos(t), cy + sy * r * math.sin(t))
    def d(t):
        r = r_start + k * (t - th0)
        return (sx * (k * math.cos(t) - r * math.sin(t)), sy * (k * math.sin(t) + r * math.cos(t)))
    n = max(1, math.ceil(abs(th1 - th0) / seg))
    h = (th1 - th0) / n
    x, y = p(th0)
    out = ['M%s %s' % (num(x), num(y))]
    for i in range(n):
        a, b = th0 + i * h, th0 + (i + 1) * h
        pa, pb, da, db = p(a), p(b), d(a), d(b)
        c1 = (pa[0] + da[0] * h / 3, pa[1] + da[1] * h / 3)
        c2 = (pb[0] - db[0] * h / 3, pb[1] - db[1] * h / 3)
        out.append('C%s %s %s %s %s %s' % tuple(num(v) for v in (*c1, *c2, *pb)))
    return ''.join(out)

def ellipse(cx, cy, rx, ry):
    return '<ellipse cx="%s" cy="%s" rx="%s" ry="%s"/>' % tuple(num(v) for v in (cx, cy, rx, ry))

icons = {}
icons['mic.svg'] = lucide('mic')
icons['home.svg'] = lucide('house')
icons['copy.svg'] = lucide('copy')
icons['plus.svg'] = lucide('plus')
icons['jobs.svg'] = lucide('square-terminal')
icons['chat.svg'] = lucide('message-circle')
icons['like.svg'] = lucide('heart')
icons['liked.svg'] = lucide('heart', lambda e: [x.replace('<path ', '<path fill="#000" ') for x in e])
icons['inbox.svg'] = lucide('inbox')
icons['caret.svg'] = svg((0, 0, 24, 24), 1.5, '<path d="m8 10 4 4 4-4"/>')
icons['image.svg'] = lucide('image')
icons['reply.svg'] = lucide('message-square')
icons['quote.svg'] = lucide('quote')
icons['memory.svg'] = lucide('brain')
icons['copied.svg'] = lucide('check')
icons['shield.svg'] = lucide('shield', lambda e: e + [
    '<path fill="#000" d="M12 2.6v19.4a1 1 0 0 1-.33-.06C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72A1.17 1.17 0 0 1 12 2.6z"/>'])
icons['search.svg'] = lucide('search')
icons['repost.svg'] = lucide('repeat-2')
icons['follow.svg'] = lucide('user-plus')
icons['account.svg'] = lucide('circle-user')
icons['threads.svg'] = lucide('messages-square')
icons['bluesky.svg'] = svg((0, 0, 24, 24), 1.5,
    '<path d="M12 11.6C10.4 8.4 6.7 5 4.3 5 2.6 5 2.3 7 2.8 9.9c.5 2.6 2.6 3.5 5.2 3.4-2.6.5-4 2.3-2.3 4.5 '
    '2 2.5 4.6 1.2 6.3-2.6 1.7 3.8 4.3 5.1 6.3 2.6 1.7-2.2.3-4-2.3-4.5 2.6.1 4.7-.8 5.2-3.4C21.7 7 21.4 5 '
    '19.7 5 17.3 5 13.6 8.4 12 11.6z"/>')
icons['mention.svg'] = lucide('at-sign')
icons['routines.svg'] = lucide('clock')
icons['settings.svg'] = lucide('settings')
icons['show-labels.svg'] = lucide('panel-left-open')
icons['hide-labels.svg'] = lucide('panel-left-close')

# The drawn family: shell, spiral, snail, logo, x. A shell is its outer whorl (a closed ring) with the
# coil drawn as half-ellipses that start at the top of the ring and wind inwards clockwise.
def shell(cx, cy, rx, ry, coil):
    y = cy - ry
    d = 'M%s %s' % (num(cx), num(y))
    down = True
    for ax, ay in coil:
        dy = 2 * ay if down else -2 * ay
        d += 'a%s %s 0 0 1 0 %s' % (num(ax), num(ay), num(dy))
        y += dy
        down = not down
    return ellipse(cx, cy, rx, ry) + '<path d="%s"/>' % d

def snail(ring, coil, foot_y, neck_x, neck_w, neck_top, feelers):
    cx, cy, r = ring
    # Foot from the tail tip along the ground, up the front of the neck, over its round top and down
    # its back into the shell.
    body = 'M9.5 {fy}H{a}C{b} {fy} {nx} {c} {nx} {d}V{nt}a{w} {w} 0 0 0 {mw} 0V{e}'.format(
        fy=num(foot_y), a=num(neck_x - 6), b=num(neck_x - 2.5), nx=num(neck_x), c=num(foot_y - 3.5),
        d=num(foot_y - 8), nt=num(neck_top), w=num(neck_w / 2), mw=num(-neck_w), e=num(cy + r * 0.45))
    stalk = ''.join('M%s %sL%s %s' % tuple(num(v) for v in f) for f in feelers)
    return shell(cx, cy, r, r, coil) + '<path d="%s"/><path d="%s"/>' % (body, stalk)

icons['x.svg'] = svg((8, 19, 31, 37), 3.4, '<path d="M15.5 29.5l16 16M31.5 29.5l-16 16"/>')
SHELL = shell(23.5, 37.5, 13.5, 16.5, [(7.5, 12.5), (4.5, 8.5), (1.8, 4.5)])
icons['shell.svg'] = svg((8, 19, 31, 37), 3.4, SHELL)
icons['shell-up.svg'] = svg((8, 19, 50, 37), 3.4, SHELL + '<path d="M49 50V26M43 32l6-6 6 6"/>')
icons['spiral.svg'] = svg((7, 16, 38, 38), 3.4,
                          '<path d="%s"/>' % spiral_path(26, 35, 0.6, 16.8, 0.5, 4.5 * math.pi))
icons['snail.svg'] = svg((6.5, 11, 53.5, 53.5), 5.5,
    snail((25.5, 39.5, 15), [(11.25, 11.25), (7.5, 7.5), (3.75, 3.75)], 58.5, 56.5, 7.5, 34,
          [(50.5, 28.5, 47.5, 17.5), (56, 29.5, 57, 19.5)]))
icons['logo.svg'] = svg((6.5, 18.5, 53.5, 38.5), 5.5,
    snail((24.5, 38.5, 12), [(8.5, 8.5), (4.25, 4.25)], 53.5, 56.5, 7.5, 39,
          [(50.5, 33.5, 48.5, 23.5), (56, 34.5, 57, 25)]))

assert len(icons) == 33, len(icons)
os.makedirs(OUT, exist_ok=True)
for name, text in icons.items():
    open(os.path.join(OUT, name), 'w').write(text)
    print('%-16s %5d' % (name, len(text)))
shutil.copyfile(os.path.join(PACKAGE, 'LICENSE'), os.path.join(OUT, 'LICENSE-lucide.txt'))
