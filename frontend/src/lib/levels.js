// The latest level values in time order, oldest first, for the bar meters.
export function push_level(levels, value) {
    const v = typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
    return [...levels.slice(1), v];
}

export function silent_levels(count) {
    return new Array(count).fill(0);
}
